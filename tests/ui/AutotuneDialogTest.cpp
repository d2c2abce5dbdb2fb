// Tools > Auto-tune in the window, headless: the dialog's ticks and
// refusals, and real tunes against the simulated radio and the simulated
// bench that follows its carrier: the table fills from the job's progress,
// the window's fields follow the values reached, an abort (by the button, by
// closing the dialog, or by the window's ending) leaves the transmitter off
// and writes nothing.

#include <fstream>
#include <regex>
#include <sstream>

#include <unistd.h>

#include "autotune/AutotuneJob.h"
#include "sim/bench/SimBench.h"
#include "tests/ui/BenchFixture.h"
#include "tests/support/QueueUiThread.h"
#include "tests/ui/FakeAutotuneDialogView.h"
#include "ui/AutotuneDialog.h"

namespace trelvik::testing {
namespace {

// The names come in the order of AllSettings, which is also the order of the dialog's rows and
// ticks.
std::vector<std::string> AllNames()
{
    std::vector<std::string> names;
    for (const auto& id : autotune::AllSettings()) names.push_back(autotune::SettingName(id));
    return names;
}

using namespace std::chrono_literals;
using autotune::AllSettings;
using autotune::SettingId;
using autotune::SettingName;

// The row of a setting in the dialog's table.
int RowOf(const std::string& name)
{
    // A setting's row is its position in AllSettings, so the tests find rows by name and need no
    // fixed numbers.
    const auto all = AllSettings();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (SettingName(all[i]) == name) return static_cast<int>(i);
    }
    // Marks the test as failed but lets it go on, with row 0 as a valid index for the caller.
    ADD_FAILURE() << "no setting " << name;
    return 0;
}

// Ticks exactly the settings named.
void TickOnly(FakeAutotuneDialogView& view, const std::vector<std::string>& names)
{
    const auto all = AllSettings();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Every tick is written, the unnamed ones as false, so nothing ticked earlier carries
        // over. A name that matches no setting is silently left out.
        view.checked[autotuneids::Tick[i]] =
            std::find(names.begin(), names.end(), SettingName(all[i])) != names.end();
    }
}

// Opens the auto-tune dialog through the main window's menu, with a fake view in place of its
// controls. The view belongs to the fixture, so a test can still read texts, cells and boxes after
// the dialog has gone; a test that opens the dialog several times resets it in between.
class AutotuneWindow : public BenchFixture {
protected:
    // The base's settings come first; the two set here are then replaced, so that profiles come
    // from the source tree and reports go into the test's scratch folder.
    void Configure(CQuorbelDlg::Settings& settings) override
    {
        BenchFixture::Configure(settings);
        settings.tuningProfileFolders = {TRELVIK_TUNING_PROFILES};
        settings.reportDirectory = Scratch() / "reports";
    }

    // Opens the dialog from the menu and runs `script` in it, on the
    // window's thread, as the user would between its opening and closing.
    void InDialog(const std::function<void(AutotuneDialog&)>& script)
    {
        // The fake main view calls this where a real one would show the dialog. OnInit must come
        // before the script, because it fills the controls the script reads, and OnDestroy after
        // it.
        view.autotuneDialog = [&](AutotuneDialog& dialog) {
            dialog.OnInit(dialogView);
            script(dialog);
            dialog.OnDestroy();
        };
        ui.Invoke([&] { dlg->OnMenuCommand(ids::MenuAutotune); });
        // The callback refers to this call's script by reference, so it must not stay behind once
        // the call returns.
        view.autotuneDialog = nullptr;
    }

    // Starts the tune and serves the window until it has ended.
    void StartAndServe(AutotuneDialog& dialog)
    {
        dialog.OnClicked(autotuneids::Start);
        // The script already runs on the window's thread, so it has to serve the queue itself: the
        // tune's progress reaches the dialog through that queue, and merely blocking here would
        // hold it up.
        ui.ServeUntil([&] { return !dialog.Running(); });
    }

    // Outlives each dialog opened on it, which is what lets the checks after InDialog see the
    // final state.
    FakeAutotuneDialogView dialogView;
};

// Checks the dialog's first state, then that Selection returns exactly the ticked settings, and
// last that a start with nothing ticked is refused in a box before anything is sent to the radio.
TEST_F(AutotuneWindow, OffersTheShippedProfileAndEverySettingTickedAndSelectsTheTicks)
{
    struct Case {
        std::vector<std::string> ticked;
    };
    // Selection is compared as a whole vector, so the names in each case must stand in the table's
    // order.
    const Case cases[] = {
        {{"F1-low", "F1-high", "F2-low", "F2-high", "F3-low", "F3-high", "F4-low", "F4-high", "F5-low", "F5-high",
          "vctcxo"}},
        {{"F2-high", "vctcxo"}},
        {{"F5-low"}},
    };
    InDialog([&](AutotuneDialog& dialog) {
        const auto& names = dialogView.lists[autotuneids::Profile];
        EXPECT_NE(std::find(names.begin(), names.end(), "uhf-portable.json"), names.end());
        // A profile is selected from the beginning, which is why Start is enabled before the user
        // has chosen anything.
        EXPECT_EQ(dialogView.SelectedListItem(autotuneids::Profile), 0);
        EXPECT_EQ(dialog.Selection(), AllSettings()) << "every setting is ticked at first";
        EXPECT_TRUE(dialogView.Enabled(autotuneids::Start));
        EXPECT_FALSE(dialogView.Enabled(autotuneids::Abort));
        EXPECT_FALSE(dialogView.Enabled(autotuneids::OpenReport));
        for (const Case& c : cases) {
            TickOnly(dialogView, c.ticked);
            std::vector<std::string> selected;
            for (const SettingId& id : dialog.Selection()) selected.push_back(SettingName(id));
            EXPECT_EQ(selected, c.ticked);
        }
        // With no tick left, Start must answer with the one box checked below and start no tune.
        TickOnly(dialogView, {});
        dialog.OnClicked(autotuneids::Start);
    });
    ASSERT_EQ(dialogView.boxes.size(), 1u);
    EXPECT_NE(dialogView.boxes[0].find("Tick at least one"), std::string::npos);
    EXPECT_TRUE(radio.Frames().empty()) << "nothing went to the radio";
}

// Each case reopens the window with a different bench and starts a tune that needs an instrument
// the bench lacks. The refusal has to name that instrument and the menu item where it is set.
TEST_F(AutotuneWindow, StartWithoutTheInstrumentsItsSettingsNeedIsRefusedNamingWhatToSet)
{
    struct Case {
        const char* name;
        BenchDescription bench;
        std::vector<std::string> ticked;
        std::vector<std::string> named;  // the words the box must hold
    };
    BenchDescription meterOnly;
    meterOnly[BenchRole::PowerMeter] = {"TCPIP::127.0.0.1::5025::SOCKET", "generic-power-meter", 30.0};
    BenchDescription counterOnly;
    counterOnly[BenchRole::FrequencyCounter] = {"TCPIP::127.0.0.1::5026::SOCKET", "generic-frequency-counter", 30.0};
    // Power settings need the power meter and the VCTCXO needs the frequency counter. The first
    // case ticks both kinds with no bench at all, so its box must name both instruments.
    const Case cases[] = {
        {"no bench, every setting", {}, AllNames(), {"power meter", "frequency counter"}},
        {"a power meter, the VCTCXO", meterOnly, {"vctcxo"}, {"frequency counter"}},
        {"a counter, a power setting", counterOnly, {"F3-high"}, {"power meter"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReopenWithBench(c.bench);
        // A fatal assertion inside a helper only leaves the helper, so the test has to look for it
        // and stop here itself.
        ASSERT_FALSE(HasFatalFailure());
        // Forgets the traffic up to this point, so that the check for no frames speaks about this
        // case's Start alone.
        radio.ClearFrames();
        // Clears the boxes of the case before; the check below expects exactly one.
        dialogView = {};
        InDialog([&](AutotuneDialog& dialog) {
            TickOnly(dialogView, c.ticked);
            dialog.OnClicked(autotuneids::Start);
            EXPECT_FALSE(dialog.Running());
        });
        ASSERT_EQ(dialogView.boxes.size(), 1u);
        for (const std::string& words : c.named) EXPECT_NE(dialogView.boxes[0].find(words), std::string::npos);
        EXPECT_NE(dialogView.boxes[0].find("Tools \u2192 Bench instruments\u2026"), std::string::npos);
        EXPECT_FALSE(dlg->JobRunning());
        EXPECT_TRUE(radio.Frames().empty()) << "nothing went to the radio";
    }
}

// Against the simulated bench: its instruments on the loopback, following
// the simulated radio's carrier, with their times shortened so a tune takes
// seconds.
class AutotuneOnBench : public AutotuneWindow {
protected:
    // The order matters: the shortened profiles are written and the simulated bench is started
    // before the window is reopened with a description that names both. The resource strings are
    // known only once the bench has been started.
    void SetUp() override
    {
        AutotuneWindow::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        for (const char* id : {"generic-power-meter", "generic-frequency-counter", "generic-radio-test-set"}) {
            std::ifstream in(std::filesystem::path(TRELVIK_SHIPPED_PROFILES) / (std::string(id) + ".json"));
            std::stringstream json;
            json << in.rdbuf();
            // Replaces every settling time in the shipped profile and keeps the rest of its text,
            // so the instruments are driven by the shipped commands and only the waiting is
            // shorter.
            WriteProfile(id, std::regex_replace(json.str(), std::regex("\"settle_ms\": *[0-9]+"), "\"settle_ms\": 40"));
        }
        ASSERT_TRUE(simBench.Start());
        // From here on the bench's readings depend on this radio's carrier, so a code the tune
        // sets shows up in what it measures next.
        simBench.Follow(&radio);
        BenchDescription bench;
        for (const simbench::BenchResource& r : simBench.Resources()) {
            // Takes only the resources reached over TCP/IP. Within those, the role decides the
            // place in the description; other roles are left out.
            if (!r.resource.starts_with("TCPIP")) continue;
            if (r.role == "power-meter") bench[BenchRole::PowerMeter] = {r.resource, r.profile, simbench::kBenchAttenuatorDb};
            if (r.role == "frequency-counter") {
                bench[BenchRole::FrequencyCounter] = {r.resource, r.profile, simbench::kBenchAttenuatorDb};
            }
        }
        ReopenWithBench(bench);
    }
    void TearDown() override
    {
        AutotuneWindow::TearDown();
        // The window is torn down first, while the bench still has its radio; then the bench drops
        // the pointer that SetUp gave it.
        simBench.Follow(nullptr);
    }

    simbench::SimBench simBench{11, 30ms};
};

// Follows a tune of one power setting and the VCTCXO from start to report. It looks at the dialog
// during the readings, at the table afterwards, and then compares the window, the image and the
// radio, which must all hold the same block.
TEST_F(AutotuneOnBench, TheTableFillsAsItRunsAndTheWindowsFieldsFollowTheTunedValues)
{
    const std::vector<std::string> tuned = {"F5-low", "vctcxo"};
    std::map<int, std::string> statusWhileRunning;
    InDialog([&](AutotuneDialog& dialog) {
        TickOnly(dialogView, tuned);
        // Called for each reading while the tune is under way, which is the only time the running
        // state of the buttons and rows can be seen.
        dialogView.onReading = [&](int) {
            // Mid-tune: Start is off, Abort on, the row being tuned says so.
            EXPECT_FALSE(dialogView.Enabled(autotuneids::Start));
            EXPECT_TRUE(dialogView.Enabled(autotuneids::Abort));
            // Each reading overwrites the entries, so the map ends with both rows as they stood at
            // the last reading, when one of them must still say "tuning".
            for (const std::string& name : tuned) statusWhileRunning[RowOf(name)] = dialogView.Cell(RowOf(name), autotunecolumns::Status);
        };
        StartAndServe(dialog);
        EXPECT_TRUE(dialogView.Enabled(autotuneids::Start));
        EXPECT_FALSE(dialogView.Enabled(autotuneids::Abort));
        EXPECT_TRUE(dialogView.Enabled(autotuneids::OpenReport));
        dialog.OnClicked(autotuneids::OpenReport);
    });
    // The message calls front() on the list of boxes. It is evaluated only when the assertion
    // fails, and then the list is not empty.
    ASSERT_TRUE(dialogView.boxes.empty()) << dialogView.boxes.front();
    EXPECT_NE(dialogView.texts[autotuneids::Status].find("Tuned"), std::string::npos)
        << dialogView.texts[autotuneids::Status];
    EXPECT_EQ(dialogView.progress.back(), 100);
    EXPECT_GT(dialogView.readings, 0);
    EXPECT_TRUE(std::any_of(statusWhileRunning.begin(), statusWhileRunning.end(),
                            [](const auto& row) { return row.second == "tuning"; }));

    // Each tuned row: its numbers, and the readings it used.
    const Block stored = radio.State().block;
    for (const std::string& name : tuned) {
        SCOPED_TRACE(name);
        const int row = RowOf(name);
        EXPECT_FALSE(dialogView.Cell(row, autotunecolumns::Before).empty());
        // Power in W and dBm as the main window shows it; the pot's error in Hz.
        EXPECT_NE(dialogView.Cell(row, autotunecolumns::Measured).find(name == "vctcxo" ? " Hz" : " W  "),
                  std::string::npos)
            << dialogView.Cell(row, autotunecolumns::Measured);
        EXPECT_FALSE(dialogView.Cell(row, autotunecolumns::Target).empty());
        EXPECT_GT(std::stoi(dialogView.Cell(row, autotunecolumns::Readings)), 0);
        // rfind with position 0 tests for a prefix: the status must begin with these words but may
        // go on after them.
        EXPECT_EQ(dialogView.Cell(row, autotunecolumns::Status).rfind("in tolerance", 0), 0u) << dialogView.Cell(row, autotunecolumns::Status);
    }
    // A row left out of the tune says so, rather than staying blank or showing an old result.
    EXPECT_EQ(dialogView.Cell(RowOf("F1-low"), autotunecolumns::Status), "not ticked");
    // The window shows the values the tune reached, and the radio holds them.
    const int after = std::stoi(dialogView.Cell(RowOf("F5-low"), autotunecolumns::After));
    EXPECT_EQ(dlg->Live().Snapshot().block, stored);
    EXPECT_EQ(image.Block(), stored);
    // The low-power codes lie one after another by band, counted from zero, so F5 is at offset 4.
    EXPECT_EQ(stored[ParameterImage::kLowPowerFirst + 4], after);
    EXPECT_FALSE(radio.State().transmitting);
    // Two settings were tuned but the radio was written once: the values are stored together at
    // the end.
    EXPECT_EQ(radio.State().writeCount, 1);
    // The report was kept, and opened with the desktop's opener.
    ASSERT_EQ(dialogView.opened.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dialogView.opened[0]));
    EXPECT_EQ(std::filesystem::path(dialogView.opened[0]).extension(), ".html");
}

// With the tick for writing removed, a tune must change the window's image and leave the radio's
// stored block alone. The second half then presses WRITE and expects the same value to arrive in
// the radio.
TEST_F(AutotuneOnBench, WriteWhenDoneUnticked_TheTunedValuesWaitInTheWindowUntilWrite)
{
    // Kept to prove later that the tune stored nothing in the radio.
    const Block before = radio.State().block;
    InDialog([&](AutotuneDialog& dialog) {
        EXPECT_TRUE(dialogView.checked[autotuneids::WriteAtEnd]) << "writing at the end is the default";
        TickOnly(dialogView, {"F5-low"});
        dialogView.checked[autotuneids::WriteAtEnd] = false;
        StartAndServe(dialog);
    });
    ASSERT_TRUE(dialogView.boxes.empty()) << dialogView.boxes.front();
    EXPECT_NE(dialogView.texts[autotuneids::Status].find("review it, then WRITE"), std::string::npos)
        << dialogView.texts[autotuneids::Status];
    // Nothing stored: the radio keeps its block, the window shows the tuned one.
    EXPECT_EQ(radio.State().writeCount, 0);
    EXPECT_EQ(radio.State().block, before);
    EXPECT_FALSE(radio.State().transmitting);
    const int after = std::stoi(dialogView.Cell(RowOf("F5-low"), autotunecolumns::After));
    // The image already holds the tuned code while the radio still has the old block; this
    // difference is what WRITE has to send.
    EXPECT_EQ(image.Block()[ParameterImage::kLowPowerFirst + 4], after);

    // WRITE stores what was reviewed.
    ASSERT_TRUE(view.Enabled(ids::Write));
    view.Click(ids::Write);
    // The write runs as a job, so the radio's state is read only after the window is idle again.
    WaitIdle();
    EXPECT_EQ(radio.State().writeCount, 1);
    EXPECT_EQ(radio.State().block[ParameterImage::kLowPowerFirst + 4], after);
}

// Interrupts a full tune at its second reading in three ways and expects the same end from each:
// the same status words, the carrier off, and the stored block and write count unchanged.
TEST_F(AutotuneOnBench, AbortOrClosingTheDialogMidTuneLeavesTheTransmitterOffAndWritesNothing)
{
    enum class Way { AbortButton, CloseDialog, WindowEnds };
    struct Case {
        const char* name;
        Way way;
    };
    // The window's end last: nothing runs after it.
    for (const Case c : {Case{"Abort", Way::AbortButton}, Case{"closing the dialog", Way::CloseDialog},
                         Case{"the window ending (a signal, exit)", Way::WindowEnds}}) {
        SCOPED_TRACE(c.name);
        // Taken anew in each round, since the same radio serves all three cases and the checks are
        // about changes within one.
        const Block before = radio.State().block;
        const int writes = radio.State().writeCount;
        // Also removes the previous round's reading callback, boxes and questions. The new dialog
        // then starts with every setting ticked, which the check of the vctcxo row relies on.
        dialogView = {};
        InDialog([&](AutotuneDialog& dialog) {
            dialogView.onReading = [&](int count) {
                // Acts once, on the second reading: by then the tune is certainly under way, and
                // later readings must not repeat the click.
                if (count != 2) return;
                if (c.way == Way::AbortButton) {
                    dialog.OnClicked(autotuneids::Abort);
                    return;
                }
                if (c.way == Way::WindowEnds) {
                    // CloseForExit must not return true before the transmitter is known to be off,
                    // even though it is called from within a reading.
                    EXPECT_TRUE(dlg->CloseForExit()) << "the transmitter is known to be off";
                    return;
                }
                // The click returns only after the question has been answered and the tune has
                // ended, so the three checks can follow directly.
                dialog.OnClicked(autotuneids::Close);
                EXPECT_EQ(dialogView.asked.size(), 1u) << "closing mid-tune asks first";
                EXPECT_TRUE(dialogView.ended);
                EXPECT_FALSE(dialog.Running()) << "the dialog closes only once the tune has ended";
            };
            StartAndServe(dialog);
        });
        EXPECT_EQ(dialogView.texts[autotuneids::Status], "Aborted: the transmitter is off and nothing was written.");
        EXPECT_FALSE(radio.State().transmitting);
        EXPECT_EQ(radio.State().writeCount, writes);
        EXPECT_EQ(radio.State().block, before);
        // The vctcxo row is the last in the table and was ticked, so after two readings it has not
        // been reached. It must say "aborted" and not "not ticked".
        EXPECT_EQ(dialogView.Cell(RowOf("vctcxo"), autotunecolumns::Status), "aborted") << "a setting the tune never reached";
        // Checked apart from the simulated radio's state: this is what the window itself believes
        // about the transmitter.
        EXPECT_FALSE(dlg->TransmitterMayBeOn());
        EXPECT_TRUE(dialogView.Enabled(autotuneids::Start));
    }
}

// Browse: a profile kept anywhere joins the list once it loads; one that does
// not load is named with the loader's words and leaves the list as it was.
class AutotuneProfilePicker : public ::testing::Test {
protected:
    // Records the profile a Start hands over, and starts nothing.
    class RecordingHost final : public AutotuneHost {
    public:
        // An empty string means no objection, so a Start always gets past this question.
        std::string AutotuneRefusal(const std::vector<SettingId>&) override { return ""; }
        // Notes the profile's name and keeps the event sink, through which a test can play the job
        // itself. With the default answer of false the dialog does not count as running, so Start
        // can be clicked again.
        bool StartAutotune(const autotune::TuningProfile& profile, const std::vector<SettingId>&, bool,
                           std::shared_ptr<AutotuneEvents> relay) override
        {
            started.push_back(profile.name);
            events = std::move(relay);
            return start;
        }
        // Nothing runs behind this host, so there is nothing to abort or to wait for.
        void AbortAutotune() override {}
        void WaitForAutotuneEnd() override {}
        std::vector<std::string> started;
        bool start = false;  // what StartAutotune answers
        std::shared_ptr<AutotuneEvents> events;
    };

    void SetUp() override
    {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folder.
        scratch = std::filesystem::temp_directory_path() /
                  ("trelvik-profilepicker-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left.
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch);
        std::ifstream in(std::filesystem::path(TRELVIK_TUNING_PROFILES) / "uhf-portable.json");
        std::stringstream json;
        json << in.rdbuf();
        shipped = json.str();
    }
    void TearDown() override { std::filesystem::remove_all(scratch); }

    std::string Write(const std::string& name, const std::string& text)
    {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(scratch / name) << text;
        return (scratch / name).string();
    }
    // The shipped profile under another name, as a technician's edited copy.
    std::string Copy(const std::string& name, const std::string& profileName)
    {
        // Only the value of the "name" key changes. The copy therefore loads just as the shipped
        // profile does and can be told apart by its name.
        return Write(name, std::regex_replace(shipped, std::regex("\"name\": *\"[^\"]*\""),
                                              "\"name\": \"" + profileName + "\""));
    }

    std::filesystem::path scratch;
    std::string shipped;
    QueueUiThread ui;
    RecordingHost host;
    FakeAutotuneDialogView view;
};

// Opens a dialog that has found no profile and browses to one file per case. A file that loads
// enables Start; a bad one leaves the list empty, with the loader's reason in the status line.
TEST_F(AutotuneProfilePicker, WithNoProfileStartWaitsForAFileThatLoads_TheLoadersWordsOtherwise)
{
    // A directory with the right extension, for the case where the path exists but is not a file.
    std::filesystem::create_directories(scratch / "folder.json");
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> words;  // in the status line; none when the file is taken
    };
    // An empty word list means the file is accepted, except where the path is empty too, which
    // stands for a cancelled chooser. The case with the missing field removes the trailing comma
    // along with it, so the text stays valid JSON and fails for the field alone.
    const Case cases[] = {
        {"the chooser cancelled", "", {}},
        {"malformed JSON", Write("broken.json", "{ \"name\": \"half"), {"broken.json", "not JSON"}},
        {"a field missing",
         Write("no-ceiling.json", std::regex_replace(shipped, std::regex("\"power_ceiling_w\": *[0-9.]+,"), "")),
         {"no-ceiling.json", "power_ceiling_w", "missing"}},
        {"no such file", (scratch / "gone.json").string(), {"gone.json", "no such file"}},
        {"a folder, not a file", (scratch / "folder.json").string(), {"folder.json", "not a regular file"}},
        {"a good copy", Copy("bench copy.json", "Bench copy"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = {};
        AutotuneDialog dialog(ui, host, {});
        dialog.OnInit(view);
        EXPECT_FALSE(view.Enabled(autotuneids::Start)) << "no profile to tune with";
        EXPECT_EQ(view.texts[autotuneids::Status], "No tuning profile was found.");
        view.chosenPath = c.path;
        dialog.OnClicked(autotuneids::Browse);
        ASSERT_EQ(view.chooserFolders.size(), 1u);
        const bool taken = !c.path.empty() && c.words.empty();
        EXPECT_EQ(view.Enabled(autotuneids::Start), taken);
        if (taken) {
            EXPECT_EQ(view.lists[autotuneids::Profile], std::vector<std::string>{c.path}) << "named by its whole path";
            EXPECT_EQ(view.SelectedListItem(autotuneids::Profile), 0);
            EXPECT_EQ(view.texts[autotuneids::Status], "Tuning profile: Bench copy.");
            continue;
        }
        EXPECT_TRUE(view.lists[autotuneids::Profile].empty());
        EXPECT_TRUE(view.boxes.empty()) << "said in the dialog, not in a box";
        const std::string& status = view.texts[autotuneids::Status];
        // Cancelling changes nothing, so the first status stays; a failed load replaces it.
        const std::string expected = c.path.empty() ? "No tuning profile was found." : "The tuning profile cannot be used: ";
        EXPECT_EQ(status.substr(0, expected.size()), expected);
        for (const std::string& words : c.words) EXPECT_NE(status.find(words), std::string::npos) << status;
        dialog.OnClicked(autotuneids::Start);
        // The host is shared by all cases and its list is never cleared, so this also shows that
        // no earlier case started a tune.
        EXPECT_TRUE(host.started.empty());
    }
}

// Starts with one found profile and browses first to a broken file, then twice to a good one. The
// broken one must not disturb the selection, and the good one must appear once, be selected, and
// be what Start hands over.
TEST_F(AutotuneProfilePicker, ABrowsedProfileJoinsTheFoundOnesSelectedOnceAndIsTheOneStartTunesWith)
{
    const std::filesystem::path found = std::filesystem::path(TRELVIK_TUNING_PROFILES) / "uhf-portable.json";
    AutotuneDialog dialog(ui, host, {found});
    dialog.OnInit(view);
    // The copy has the same file name as the found profile but lies in another folder, so the list
    // can tell them apart only by the whole path.
    const std::string copy = Copy("uhf-portable.json", "My bench's portables");

    view.chosenPath = Write("broken.json", "[");
    dialog.OnClicked(autotuneids::Browse);
    EXPECT_EQ(view.lists[autotuneids::Profile], std::vector<std::string>{"uhf-portable.json"});
    EXPECT_EQ(view.SelectedListItem(autotuneids::Profile), 0) << "the profile chosen before stays chosen";
    EXPECT_TRUE(view.Enabled(autotuneids::Start));

    // The second round picks a file already listed: it must be selected again and not added again.
    for (int time = 0; time < 2; ++time) {
        view.chosenPath = copy;
        dialog.OnClicked(autotuneids::Browse);
        EXPECT_EQ(view.lists[autotuneids::Profile], (std::vector<std::string>{"uhf-portable.json", copy}))
            << "once, though chosen twice";
        EXPECT_EQ(view.SelectedListItem(autotuneids::Profile), 1);
    }
    // The chooser opens where the profile selected lives.
    ASSERT_EQ(view.chooserFolders.size(), 3u);
    // The first chooser opened while the found profile was selected; the third opened after the
    // copy had been selected in the round before, hence in the scratch folder.
    EXPECT_EQ(view.chooserFolders[0], found.parent_path().string());
    EXPECT_EQ(view.chooserFolders[2], scratch.string());
    EXPECT_EQ(dialog.ProfileFiles().size(), 2u);

    dialog.OnClicked(autotuneids::Start);
    EXPECT_EQ(host.started, std::vector<std::string>{"My bench's portables"});
    // Going back to the first entry must change what Start hands over, so the profile is taken
    // from the selection and not from the last file browsed.
    view.SelectListItem(autotuneids::Profile, 0);
    dialog.OnClicked(autotuneids::Start);
    EXPECT_EQ(host.started.back(), "Typical UHF portable, 1 W low / 4 W high");
}

// The table and the plot as the job's progress drives them, the job played
// by the test through the events the dialog handed over.
using AutotuneTable = AutotuneProfilePicker;

// Plays a job by hand: F2-low is tuned to its end, then the vctcxo is left half way. Between the
// events it clicks on rows, to show that the plot follows the setting under way until a row is
// chosen, while the table goes on counting for every setting.
TEST_F(AutotuneTable, EachRowShowsItsTarget_TheTableFollowsTheSettingTuned_AClickedRowReplaysItsPlot)
{
    const std::filesystem::path found = std::filesystem::path(TRELVIK_TUNING_PROFILES) / "uhf-portable.json";
    const autotune::TuningProfileLoad load = autotune::LoadTuningProfile(found);
    ASSERT_TRUE(load.ok) << load.error;
    AutotuneDialog dialog(ui, host, {found});
    dialog.OnInit(view);
    const auto all = AllSettings();
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(view.Cell(static_cast<int>(i), autotunecolumns::Target), autotune::TargetWords(load.profile, all[i]))
            << "before a tune starts";
    }
    // The fields are the band counted from zero, the power level (0 for low) and whether it is the
    // VCTCXO, so {1, 0, false} is F2-low.
    const SettingId f2low{1, 0, false}, vctcxo{0, 0, true};
    TickOnly(view, {"F2-low", "vctcxo"});
    // The dialog must believe that a tune has begun, or it would not follow the events sent below.
    host.start = true;
    dialog.OnClicked(autotuneids::Start);
    ASSERT_TRUE(host.events);
    auto& job = *host.events;
    job.OnSettingStarted(f2low, 0, 2);
    // The search passes the target and comes back: the code taken is not
    // the last one read.
    const std::vector<std::pair<int, double>> f2readings = {{30, 29.0}, {31, 30.05}, {32, 30.6}};
    for (const auto& [code, dBm] : f2readings) job.OnReading(f2low, code, dBm);
    autotune::SettingOutcome outcome;
    outcome.id = f2low;
    outcome.end = autotune::SettingEnd::InTolerance;
    outcome.before = 28;
    outcome.after = 31;
    outcome.measured = 30.05;
    // Three readings, to agree with the three sent above.
    outcome.powerReadings.resize(3);
    job.OnSettingEnded(outcome);
    ui.Invoke([] {});  // what the job sent has reached the dialog
    // The table was scrolled to the row once, when its setting started, and not again for each
    // reading.
    EXPECT_EQ(view.shownRows, std::vector<int>{RowOf("F2-low")});
    EXPECT_EQ(view.plot, f2readings);
    const autotune::ToleranceBand f2band = autotune::ToleranceFor(load.profile, f2low);
    EXPECT_EQ(view.band, std::make_optional(std::make_pair(f2band.low, f2band.high)));
    // The search read 30, 31 and 32 and settled on 31, so the mark belongs on the middle point.
    EXPECT_EQ(view.taken, std::make_optional(std::make_pair(31, 30.05))) << "the code taken, not the last read";
    EXPECT_EQ(view.Cell(RowOf("F2-low"), autotunecolumns::Measured), MeasuredWords(f2low, 30.05));

    job.OnSettingStarted(vctcxo, 1, 2);
    job.OnReading(vctcxo, 64, 180.0);
    ui.Invoke([] {});
    EXPECT_EQ(view.shownRows, (std::vector<int>{RowOf("F2-low"), RowOf("vctcxo")}));
    EXPECT_EQ(view.plotTitle.rfind("vctcxo", 0), 0u) << view.plotTitle;
    EXPECT_EQ(view.plot.size(), 1u);
    // For the VCTCXO the band is an error in Hz, equally wide on both sides of zero.
    EXPECT_EQ(view.band, std::make_optional(std::make_pair(-load.profile.MaxErrorHz(), load.profile.MaxErrorHz())));
    EXPECT_FALSE(view.taken) << "nothing is taken while the setting is searched";

    // A click on a row that was tuned shows that setting's plot again; the
    // readings of the setting under way then leave it alone.
    dialog.OnRowClicked(RowOf("F2-low"));
    EXPECT_EQ(view.plotTitle.rfind("F2-low", 0), 0u) << view.plotTitle;
    EXPECT_EQ(view.plot, f2readings);
    EXPECT_EQ(view.taken, std::make_optional(std::make_pair(31, 30.05)));
    // Arrives while the F2-low plot is on show, so it may reach the table and the stored readings
    // but not the plot.
    job.OnReading(vctcxo, 70, 20.0);
    ui.Invoke([] {});
    EXPECT_EQ(view.plot, f2readings);
    EXPECT_EQ(view.Cell(RowOf("vctcxo"), autotunecolumns::Readings), "2") << "the table still counts it";
    dialog.OnRowClicked(RowOf("vctcxo"));
    // Both readings are there, including the one that came while another row was shown: readings
    // are kept per setting, not per plot.
    EXPECT_EQ(view.plot, (std::vector<std::pair<int, double>>{{64, 180.0}, {70, 20.0}}));
    // A row never tuned shows an empty plot; one past the table, nothing.
    dialog.OnRowClicked(RowOf("F1-low"));
    EXPECT_TRUE(view.plot.empty());
    EXPECT_EQ(view.plotTitle.rfind("F1-low", 0), 0u) << view.plotTitle;
    // Rows count from zero, so this index is the first one past the end. The title must stay that
    // of F1-low.
    dialog.OnRowClicked(static_cast<int>(all.size()));
    EXPECT_EQ(view.plotTitle.rfind("F1-low", 0), 0u) << view.plotTitle;

    // Ends the played tune, so that the dialog is no longer running when it is destroyed.
    autotune::AutotuneResult result;
    result.end = autotune::AutotuneEnd::Aborted;
    job.OnTuneEnded(result, "");
    ui.Invoke([] {});
    EXPECT_FALSE(dialog.Running());
    dialog.OnDestroy();
}

// Pins the exact texts for targets and readings, and the tolerance bands in numbers, with a
// profile built in memory.
TEST(AutotuneTexts, TargetsAndPowerInWattsAndDbmAsTheWindowAndTheReportShowThem)
{
    autotune::TuningProfile profile;
    // The pair holds the low and the high power in W. Only the bands used by the cases are set.
    profile.bands[1].targetW = {1.0, 4.0};
    profile.bands[4].targetW = {0.1, 2.5};
    profile.toleranceDb = 0.3;
    profile.vctcxoTestMhz = 430.0;
    profile.maxErrorPpm = 1.0;
    struct Case {
        SettingId id;
        const char* target;
        double low, high;
    };
    // 4 W is 4000 mW, or 36.02 dBm; less and plus 0.3 dB gives 35.72 and 36.32, while the text
    // rounds to 36.0. For the VCTCXO, 1 ppm of 430 MHz is 430 Hz.
    const Case cases[] = {
        {{1, 0, false}, "1.00 W (30.0 dBm) \u00b10.30 dB", 29.7, 30.3},
        {{1, 1, false}, "4.00 W (36.0 dBm) \u00b10.30 dB", 35.72, 36.32},
        {{4, 0, false}, "0.10 W (20.0 dBm) \u00b10.30 dB", 19.7, 20.3},
        {{0, 0, true}, "0 Hz \u00b1430 Hz", -430.0, 430.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SettingName(c.id));
        EXPECT_EQ(autotune::TargetWords(profile, c.id), c.target);
        const autotune::ToleranceBand band = autotune::ToleranceFor(profile, c.id);
        EXPECT_NEAR(band.low, c.low, 0.01);
        EXPECT_NEAR(band.high, c.high, 0.01);
    }
    // Readings arrive in dBm and are turned back into watts: 36.0 dBm is 3981 mW, shown as 3.98 W.
    EXPECT_EQ(MeasuredWords({1, 1, false}, 36.0), "3.98 W  36.0 dBm");
    // 20.04 dBm is about 100.9 mW. The third decimal makes that visible, where two would show
    // 0.10.
    EXPECT_EQ(MeasuredWords({4, 0, false}, 20.04), "0.101 W  20.0 dBm");
    EXPECT_EQ(MeasuredWords({0, 0, true}, -120.04), "-120.0 Hz");
}

// RoundTicks must choose a round step, widen the range outwards to multiples of it, and use no
// more ticks than allowed.
TEST(AutotuneAxisTicks, RoundStepsThatHoldTheRange)
{
    struct Case {
        double low, high;
        int most;
        double first, last, step;
        int decimals;
    };
    // For 27 to 41 with at most 6 ticks, a step of 2 would need 9 ticks (26 to 42), so the step is
    // 5 and the axis runs from 25 to 45 with 5 ticks. From 0 to 63 a step of 10 gives 8 ticks,
    // exactly the limit.
    const Case cases[] = {
        {27.0, 41.0, 6, 25.0, 45.0, 5.0, 0},      // codes
        {29.62, 30.41, 6, 29.6, 30.6, 0.2, 1},    // dBm round a target
        {-430.0, 612.0, 6, -500.0, 1000.0, 500.0, 0}, // Hz of error either side of zero
        {-0.3, 0.04, 5, -0.3, 0.1, 0.1, 1},
        {12.0, 12.0, 6, 11.5, 12.5, 0.5, 1},      // one point: room around it
        {0.0, 63.0, 8, 0.0, 70.0, 10.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
        const AxisTicks ticks = RoundTicks(c.low, c.high, c.most);
        EXPECT_NEAR(ticks.first, c.first, 1e-9);
        EXPECT_NEAR(ticks.last, c.last, 1e-9);
        EXPECT_NEAR(ticks.step, c.step, 1e-9);
        EXPECT_EQ(ticks.decimals, c.decimals);
        EXPECT_LE(ticks.count, c.most);
        // Both ends count, hence the one added: 25 to 45 by 5 is 4 steps and 5 ticks. Rounding
        // absorbs the small errors of steps such as 0.1.
        EXPECT_EQ(ticks.count, static_cast<int>(std::lround((ticks.last - ticks.first) / ticks.step)) + 1);
        // Compared without a tolerance, so no point of the data may fall outside the axis, not
        // even by a rounding error.
        EXPECT_LE(ticks.first, c.low);
        EXPECT_GE(ticks.last, c.high);
    }
}

// The estimate is the average time per finished setting multiplied by the number still to do.
TEST(AutotuneTimeLeft, EstimatesFromTheTimePerSettingDone)
{
    struct Case {
        std::size_t done, count;
        std::chrono::milliseconds elapsed;
        const char* words;
    };
    // One of 11 done in 4 s leaves 10 at 4 s each, 40 s. Two done in 20 s leave 9 at 10 s each, 90
    // s, written as 1 min 30 s. With none done there is no average yet, and with all done the text
    // is empty.
    const Case cases[] = {
        {0, 11, 0ms, "estimating the time left"},
        {1, 11, 4000ms, "about 40 s left"},
        {2, 11, 20000ms, "about 1 min 30 s left"},
        {11, 11, 50000ms, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeLeftWords(c.done, c.count, c.elapsed), c.words) << c.done << "/" << c.count;
    }
}

}  // namespace
}  // namespace trelvik::testing
