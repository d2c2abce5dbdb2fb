// Tools > Bench instruments: the dialog's logic on a headless view, and
// through the window's menu.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/ui/BenchFixture.h"
#include "tests/ui/FakeBenchDialogView.h"
#include "ui/BenchDialog.h"

namespace trelvik::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Its 20 dBm limit is what the menu tests at the end run into, where this text is written to disk
// as a profile file; the logic tests parse it in memory.
constexpr const char* kMeterJson = R"({
  "name": "Bench meter",
  "identify": { "pattern": "power meter" },
  "measurements": { "rf_power": { "query": "MEAS:POW?", "unit": "dBm", "settle_ms": 10, "timeout_ms": 500, "tolerance": 0.1 } },
  "max_input_dbm": 20
})";
constexpr const char* kCounterJson = R"({
  "name": "Bench counter",
  "identify": { "pattern": "counter" },
  "measurements": { "frequency": { "query": "MEAS:FREQ?", "unit": "Hz", "settle_ms": 10, "timeout_ms": 500, "tolerance": 2 } },
  "max_input_dbm": 27
})";

// The order matters: the drop lists put "no profile" at index 0, so the meter becomes 1 and the
// counter 2, and the tests select and compare by these indices. The error is put in by hand, to
// see that it reaches the dialog without a broken file being needed.
instruments::ProfileSet TwoProfiles()
{
    instruments::ProfileSet set;
    // The id a bench stores comes from the file name given here, not from the JSON:
    // "bench-meter.json" is listed as "Bench meter (bench-meter)".
    set.profiles.push_back(instruments::ParseProfile(kMeterJson, "bench-meter.json").profile);
    set.profiles.push_back(instruments::ParseProfile(kCounterJson, "bench-counter.json").profile);
    set.errors.push_back("broken.json: name: missing");
    return set;
}

// Nothing listens on port 1 of the loopback.
constexpr const char* kNowhere = "TCPIP::127.0.0.1::1::SOCKET";

// Runs the dialog without a window. Each call into it goes through ui.Invoke, so it runs on the
// window's thread as it would in the program, while the test types by writing to the fake view and
// reads the outcome back from there.
class BenchDialogLogic : public ::testing::Test {
protected:
    void Open(const BenchDescription& bench)
    {
        // The lambdas capture locals by reference and the tests read the results straight
        // afterwards, so all of this relies on Invoke returning only once the lambda has run.
        // Opening again replaces the former dialog but keeps the same view, with what it has
        // recorded.
        ui.Invoke([&] {
            dialog = std::make_unique<BenchDialog>(ui, bench, TwoProfiles(), 440e6);
            dialog->OnInit(view);
        });
    }
    void Click(int id)
    {
        ui.Invoke([&] { dialog->OnClicked(id); });
    }
    void TearDown() override
    {
        // Destroyed on the window's thread, like every other use of the dialog, and while the view
        // and the thread it was given still exist.
        ui.Invoke([&] { dialog.reset(); });
    }

    QueueUiThread ui;
    FakeBenchDialogView view;
    std::unique_ptr<BenchDialog> dialog;
};

TEST_F(BenchDialogLogic, ShowsTheBenchItOpensWith)
{
    BenchDescription bench;
    // The id arrays follow the roles: 0 is the power meter, 1 the frequency counter, 2 the test
    // set. The counter is left out, so row 1 has to open empty.
    bench[BenchRole::PowerMeter] = {"TCPIP::10.0.0.5::5025::SOCKET", "bench-meter", 30.0};
    bench[BenchRole::TestSet] = {"ASRL/dev/ttyUSB1::INSTR", "gone-profile", 6.5};
    Open(bench);

    EXPECT_EQ(view.texts[benchids::Resource[0]], "TCPIP::10.0.0.5::5025::SOCKET");
    // Losses are shown without needless decimals: 30.0 becomes "30", while 6.5 stays "6.5".
    EXPECT_EQ(view.texts[benchids::Loss[0]], "30");
    EXPECT_EQ(view.texts[benchids::Resource[1]], "");
    EXPECT_EQ(view.texts[benchids::Loss[2]], "6.5");
    // The profile that was not found is appended after the known ones, here at index 3, and shows
    // up in the power meter's list too although only the test set names it.
    EXPECT_EQ(view.lists[benchids::Profile[0]],
              (std::vector<std::string>{kNoProfile, "Bench meter (bench-meter)", "Bench counter (bench-counter)",
                                        "gone-profile (not found)"}));
    EXPECT_EQ(view.selected[benchids::Profile[0]], 1);
    EXPECT_EQ(view.selected[benchids::Profile[1]], 0);
    EXPECT_EQ(view.selected[benchids::Profile[2]], 3);  // kept, so OK does not drop it unseen
    EXPECT_THAT(view.texts[benchids::ProfileErrors], HasSubstr("broken.json: name: missing"));
    EXPECT_EQ(view.focus, benchids::Resource[0]);
}

TEST_F(BenchDialogLogic, OkKeepsWhatWasTypedAndPicked)
{
    Open({});
    // The blanks at both ends have to be gone from the result; the rest of the resource is kept as
    // typed.
    view.texts[benchids::Resource[1]] = "  GPIB::7::INSTR@ASRL/dev/ttyUSB0 ";
    ASSERT_TRUE(view.Pick(benchids::Profile[1], "Bench counter"));
    view.texts[benchids::Loss[1]] = "20.5";
    view.texts[benchids::Loss[0]] = "";  // an empty loss is 0 dB
    Click(benchids::Ok);

    // The view's ended is 1 after OK, 0 after Cancel, and -1 as long as the dialog has not been
    // ended.
    EXPECT_EQ(view.ended, 1);
    EXPECT_TRUE(dialog->Accepted());
    BenchDescription expected;
    expected[BenchRole::FrequencyCounter] = {"GPIB::7::INSTR@ASRL/dev/ttyUSB0", "bench-counter", 20.5};
    // The whole bench is compared, so the two roles without a resource must come out equal to ones
    // never set.
    EXPECT_EQ(dialog->Result(), expected);
    EXPECT_THAT(view.boxes, ::testing::IsEmpty());
}

TEST_F(BenchDialogLogic, CancelDropsTheEdits)
{
    Open({});
    // A resource without a profile would stop OK; Cancel has to end the dialog without that check.
    view.texts[benchids::Resource[0]] = kNowhere;
    Click(benchids::Cancel);
    EXPECT_EQ(view.ended, 0);
    EXPECT_FALSE(dialog->Accepted());
}

TEST_F(BenchDialogLogic, OkRefusesALossThatIsNoNumberOfZeroOrMore)
{
    // A parser that stops at the first odd character would take "20,5" as 20, "1e3" as 1 and "30
    // dB" as 30, so the whole text has to be a plain decimal. "-3" is a number, but below zero.
    for (const char* bad : {"-3", "abc", "20,5", "1e3", "30 dB"}) {
        SCOPED_TRACE(bad);
        Open({});
        // The view is shared by all rounds, so the box of the round before has to go for the count
        // of one to hold.
        view.boxes.clear();
        // The test set has no resource here: a bad loss is refused even for a role that is not in
        // use.
        view.texts[benchids::Loss[2]] = bad;
        Click(benchids::Ok);
        EXPECT_EQ(view.ended, -1);
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_THAT(view.boxes[0], HasSubstr("The path loss of the test set, \"" + std::string(bad) +
                                             "\", is no number of dB."));
        EXPECT_EQ(view.focus, benchids::Loss[2]);
    }
}

TEST_F(BenchDialogLogic, OkRefusesAnInstrumentWithoutAProfile)
{
    Open({});
    view.texts[benchids::Resource[0]] = kNowhere;
    Click(benchids::Ok);
    EXPECT_EQ(view.ended, -1);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_THAT(view.boxes[0], HasSubstr("Choose a profile for the power meter"));
    EXPECT_EQ(view.focus, benchids::Profile[0]);
}

// The test runs off the window's thread: the window's thread answers while
// it is under way, and the result arrives there afterwards.
TEST_F(BenchDialogLogic, TestShowsTheLinksFailureAndFreesTheButtonAgain)
{
    Open({});
    // With no resource typed, the press only brings up a message box; no test is started.
    Click(benchids::Test[0]);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_THAT(view.boxes[0], HasSubstr("Type the instrument's resource first"));

    view.texts[benchids::Resource[0]] = kNowhere;
    ASSERT_TRUE(view.Pick(benchids::Profile[0], "Bench meter"));
    std::string result;
    bool disabled = false;
    // Read in the same turn of the window's thread as the press: the
    // result, posted there, cannot have come yet.
    ui.Invoke([&] {
        dialog->OnClicked(benchids::Test[0]);
        result = view.texts[benchids::Result[0]];
        disabled = view.disabled[benchids::Test[0]];
    });
    EXPECT_EQ(result, "Testing\u2026");
    // The deadline keeps a test that never reports from hanging the run: the loop then ends with
    // the text unchanged, and the comparison after it fails.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (result == "Testing\u2026" && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        // The text is read on the window's thread because the result is written there; sleeping
        // outside Invoke leaves that thread free to take the result in.
        ui.Invoke([&] { result = view.texts[benchids::Result[0]]; });
    }
    EXPECT_TRUE(disabled) << "a second press must not start a second test";
    EXPECT_NE(result, "Testing\u2026");
    EXPECT_THAT(result, HasSubstr("127.0.0.1"));
    ui.Invoke([&] { EXPECT_FALSE(view.disabled[benchids::Test[0]]); });
}

// Find...: a search of the test's own, held until the test lets it end, so
// what the dialog shows meanwhile and after can both be seen.
class BenchFind : public BenchDialogLogic {
protected:
    // Passes the dialog a search function that blocks until Release. It has to run off the
    // window's thread: on it, the click on Find would wait for a Release that comes only after the
    // click. The function uses the fixture's mutex and flag, so the fixture must outlive it.
    void OpenWithFinder(std::vector<FoundInstrument> result)
    {
        ui.Invoke([&] {
            dialog = std::make_unique<BenchDialog>(ui, BenchDescription{}, TwoProfiles(), 440e6, [this, result] {
                std::unique_lock lock(mutex_);
                // Waiting on the flag, not just on the signal, covers a Release that comes before
                // the search gets this far: the wait then ends at once.
                released_.wait(lock, [this] { return release_; });
                return result;
            });
            dialog->OnInit(view);
        });
    }
    // The flag stays set, so later searches run straight through unless a test sets it back to
    // false first.
    void Release()
    {
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }
    // Waits on the window's thread's turns until `done` holds there.
    bool Until(const std::function<bool()>& done)
    {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        bool held = false;
        while (!held && std::chrono::steady_clock::now() < limit) {
            // The condition is evaluated on the window's thread, where the view changes, so it may
            // read the view directly. On a timeout the function returns false, for the caller to
            // assert on.
            ui.Invoke([&] { held = done(); });
            if (!held) std::this_thread::sleep_for(5ms);
        }
        return held;
    }
    void TearDown() override
    {
        // Comes first so that a test which stopped at a failed ASSERT before its own Release does
        // not leave a search waiting on members about to be destroyed.
        Release();
        BenchDialogLogic::TearDown();
    }

    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

TEST_F(BenchFind, FindListsWhatTheSearchesFoundAndApplyPutsOneIntoARole)
{
    // One instrument that answered and is matched by a profile, and one that gave only an error,
    // whose text carries a terminal escape sequence.
    OpenWithFinder({
        {"TCPIP::10.0.0.5::5025::SOCKET", "mDNS", "ACME,COUNTER 9,1,1.0", {"bench-counter"}, ""},
        {"GPIB0::12::INSTR@VISA", "VISA", "", {}, "no answer within 1000 ms\x1b[2J"},
    });
    EXPECT_TRUE(view.disabled[benchids::Use]) << "nothing to apply before a search";
    // The search is held, so the state checked next lasts until Release and can be read in a later
    // turn.
    Click(benchids::Find);
    ui.Invoke([&] {
        EXPECT_EQ(view.texts[benchids::FindStatus], "Searching\u2026");
        EXPECT_TRUE(view.disabled[benchids::Find]) << "a second press must not start a second search";
    });
    Release();
    // Find being enabled again is taken as the sign that the search is over; the list and the
    // status must be in place by then.
    ASSERT_TRUE(Until([&] { return !view.disabled[benchids::Find]; }));
    ui.Invoke([&] {
        const auto& items = view.lists[benchids::Found];
        ASSERT_EQ(items.size(), 2u);
        EXPECT_THAT(items[0], HasSubstr("TCPIP::10.0.0.5::5025::SOCKET  (mDNS)  ACME,COUNTER 9,1,1.0  [bench-counter]"));
        EXPECT_THAT(items[1], HasSubstr("GPIB0::12::INSTR@VISA  (VISA)  no answer"));
        EXPECT_EQ(items[1].find('\x1b'), std::string::npos) << "an escape sequence from outside reaches the screen";
        // Both entries count as found, but only the first has an identity, hence 1 answering.
        EXPECT_EQ(view.texts[benchids::FindStatus], "2 found, 1 answering *IDN?.");
        EXPECT_FALSE(view.disabled[benchids::Use]);
    });
    // The counter's entry, as the frequency counter: its resource and profile.
    ui.Invoke([&] {
        view.selected[benchids::Found] = 0;
        // UseFor lists the roles in the order of the id arrays, so 1 is the frequency counter.
        view.selected[benchids::UseFor] = 1;
        dialog->OnClicked(benchids::Use);
        EXPECT_EQ(view.texts[benchids::Resource[1]], "TCPIP::10.0.0.5::5025::SOCKET");
        EXPECT_EQ(view.selected[benchids::Profile[1]], 2);  // (none), Bench meter, Bench counter
        EXPECT_EQ(view.texts[benchids::Resource[0]], "") << "another role's entry is left as it was";
        // One no profile knows, as the test set: the resource, and the profile left to choose.
        view.selected[benchids::Found] = 1;
        view.selected[benchids::UseFor] = 2;
        dialog->OnClicked(benchids::Use);
        EXPECT_EQ(view.texts[benchids::Resource[2]], "GPIB0::12::INSTR@VISA");
        EXPECT_EQ(view.focus, benchids::Profile[2]);
        // The test set now has a resource but no profile, so OK has to refuse. That is the one box
        // expected below, which also shows that neither Use raised one.
        dialog->OnClicked(benchids::Ok);
    });
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_THAT(view.boxes[0], HasSubstr("Choose a profile for the test set"));
}

TEST_F(BenchFind, NothingFoundSaysToTypeItAndADialogClosedMidSearchIsNeverReached)
{
    OpenWithFinder({});
    Click(benchids::Find);
    Release();
    ASSERT_TRUE(Until([&] { return !view.disabled[benchids::Find]; }));
    ui.Invoke([&] {
        EXPECT_EQ(view.texts[benchids::FindStatus], "Nothing found: type the resource by hand.");
        EXPECT_TRUE(view.disabled[benchids::Use]);
        EXPECT_TRUE(view.disabled[benchids::Found]);
    });

    // Closed while a search runs: its result goes nowhere.
    release_ = false;
    // The flag was set back just above; otherwise this search would finish at once and there would
    // be nothing to close in the middle of.
    OpenWithFinder({{"TCPIP::10.0.0.5::5025::SOCKET", "mDNS", "X", {}, ""}});
    Click(benchids::Find);
    ui.Invoke([&] {
        // The search is still held here, so closing must not wait for it: Release comes only after
        // this turn, and waiting would hang the test.
        dialog->OnDestroy();
        dialog.reset();
    });
    // Opening the dialog filled the profile lists. Emptied now, they show any later write by the
    // closed dialog.
    view.lists.clear();
    Release();
    std::this_thread::sleep_for(100ms);  // time for a stray post to arrive, were there one
    ui.Invoke([&] { EXPECT_TRUE(view.lists.empty()); });
}

// The template: every id once, access keys once, each labelled field after
// its label in the tab order.
TEST(BenchDialogTemplate, IdsAndAccessKeysAreUnique)
{
    std::map<int, int> ids;
    std::map<char, int> keys;
    for (const ControlTemplate& c : BenchDialogControls()) {
        // Several controls may share -1, so it is left out of the count.
        if (c.id != -1) ++ids[c.id];
        const std::string text = c.text;
        const auto amp = text.find('&');
        // The access key is the letter after the first ampersand, in lower case, so "&Find" and
        // "&from" would clash on f. An ampersand at the very end marks no key.
        if (amp != std::string::npos && amp + 1 < text.size()) ++keys[static_cast<char>(std::tolower(text[amp + 1]))];
        EXPECT_LE(c.x + c.w, kBenchDialogWidthDu) << c.id << " " << text;
        // A drop list's height in a dialog template includes its opened part, so 14 units are used
        // for it instead of c.h.
        EXPECT_LE(c.y + (c.kind == ControlKind::DropList ? 14 : c.h), kBenchDialogHeightDu) << c.id << " " << text;
    }
    for (const auto& [id, count] : ids) EXPECT_EQ(count, 1) << id;
    for (const auto& [key, count] : keys) EXPECT_EQ(count, 1) << key;
    for (std::size_t r = 0; r < kBenchRoles.size(); ++r) {
        for (int id : {benchids::Resource[r], benchids::Profile[r], benchids::Loss[r], benchids::Test[r]}) {
            // Looking up an id that no control has yields 0, so a missing control fails here as
            // well as a doubled one.
            EXPECT_EQ(ids[id], 1) << id;
        }
    }
}

// ---- through the window ----

class BenchMenu : public BenchFixture {
protected:
    void SetUp() override
    {
        // The base creates the profile folder, so the file can only be written after it.
        BenchFixture::SetUp();
        WriteProfile("bench-meter", kMeterJson);
    }
    // The next Tools > Bench instruments: `edit` fills the dialog, then OK.
    void AnswerBenchDialog(std::function<void(FakeBenchDialogView&)> edit)
    {
        // Stands in for showing the dialog: it goes through opening, editing, OK and closing in
        // one call. It holds its own copy of edit because it is called after AnswerBenchDialog has
        // returned, and OnDestroy comes before the local view goes away.
        view.benchDialog = [edit](BenchDialog& dialog) {
            FakeBenchDialogView dialogView;
            dialog.OnInit(dialogView);
            edit(dialogView);
            dialog.OnClicked(benchids::Ok);
            dialog.OnDestroy();
        };
    }
};

TEST_F(BenchMenu, TheToolsMenuOpensTheDialogAndItsBenchIsKeptAndUsed)
{
    ReadRadio();
    AnswerBenchDialog([](FakeBenchDialogView& dialogView) {
        dialogView.texts[benchids::Resource[0]] = kNowhere;
        dialogView.Pick(benchids::Profile[0], "Bench meter");
        dialogView.texts[benchids::Loss[0]] = "3";
    });
    view.Click(ids::MenuBenchInstruments);
    // An empty turn, to let the window's thread get through what the click left queued before the
    // file is read.
    ui.Invoke([] {});

    // Read back from the file the window was configured with, so the bench must have been saved
    // and not just held in memory.
    const BenchDescription kept = LoadBenchDescription(Scratch() / "bench");
    EXPECT_EQ(kept[BenchRole::PowerMeter], (BenchInstrument{kNowhere, "bench-meter", 3.0}));
    // At once, without a restart: 37.0 dBm less 3 dB is too much for the meter.
    view.Click(ids::PttToggle);
    Settle();
    EXPECT_FALSE(radio.State().transmitting);
    ASSERT_EQ(view.MessageBoxes().size(), 1u);
    EXPECT_THAT(view.MessageBoxes()[0].text, HasSubstr("would put 34.0 dBm into it"));
}

// A bench made unsafe while the radio transmits never stands in the way of
// the switch-off: only keying is checked.
TEST_F(BenchMenu, SwitchOffIsNeverRefused)
{
    ReadRadio();
    view.Click(ids::PttToggle);
    Settle();
    // Without this the test would prove nothing: the toggle further down would key the radio
    // instead of switching it off.
    ASSERT_TRUE(radio.State().transmitting);
    // No loss is entered, so the radio's 37.0 dBm is well above the meter's 20 dBm and keying with
    // this bench would be refused.
    AnswerBenchDialog([](FakeBenchDialogView& dialogView) {
        dialogView.texts[benchids::Resource[0]] = kNowhere;
        dialogView.Pick(benchids::Profile[0], "Bench meter");
    });
    view.Click(ids::MenuBenchInstruments);
    view.Click(ids::PttToggle);
    Settle();
    // Both sides are checked: the radio has stopped transmitting, and the window's own state
    // agrees.
    EXPECT_FALSE(radio.State().transmitting);
    EXPECT_FALSE(dlg->Live().Snapshot().transmitterOn);
    EXPECT_THAT(view.MessageBoxes(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace trelvik::testing
