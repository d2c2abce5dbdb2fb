// Tools > Auto-tune on Qt, the whole window: the real logic behind the Qt
// view, the simulated radio on a pty and the simulated bench following its
// carrier. The dialog opens from the menu, is used with the keyboard (Tab,
// Space on the ticks, Escape), runs a tune to its end with its plot filling,
// and the main window's fields then show the values the radio holds.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QTest>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>
#include <QValueAxis>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "app/AutotuneDialogWindow.h"
#include "app/MessageBoxAnswerer.h"
#include "app/QtUiThread.h"
#include "app/QuorbelDialog.h"
#include "app/ReadingsPlot.h"
#include "model/ParameterImage.h"
#include "sim/SimRadio.h"
#include "sim/bench/SimBench.h"
#include "tests/app/FileChooserAnswer.h"
#include "storage/BenchDescription.h"
#include "ui/CQuorbelDlg.h"
#include "ui/ControlIds.h"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test gets its own scratch folder, simulated radio, simulated bench and main window with the
// real logic behind it. The radio and bench start first because the logic's settings are built
// from the port and the resources they report.
class AutotuneOnQt : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The random number keeps test runs that overlap out of each other's folder.
        scratch = fs::temp_directory_path() / ("trelvik-qtautotune-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch / "profiles");
        // The shipped instrument profiles, their settle times cut to the simulated bench's.
        for (const char* id : {"generic-power-meter", "generic-frequency-counter"}) {
            std::ifstream in(fs::path(TRELVIK_SHIPPED_PROFILES) / (std::string(id) + ".json"));
            std::stringstream json;
            json << in.rdbuf();
            // The temporary stream closes at the end of this statement, so the profile is complete
            // on disk before the logic is pointed at it. The pattern replaces the number alone:
            // "settle_ms": 500 becomes "settle_ms": 40, and the rest of the JSON passes through
            // unchanged.
            std::ofstream(scratch / "profiles" / (std::string(id) + ".json"))
                << std::regex_replace(json.str(), std::regex("\"settle_ms\": *[0-9]+"), "\"settle_ms\": 40");
        }
        ASSERT_TRUE(radio.Start());
        ASSERT_TRUE(bench.Start());
        bench.Follow(&radio);
        BenchDescription description;
        for (const simbench::BenchResource& r : bench.Resources()) {
            // Resources under another prefix are skipped, so each role is described by its TCPIP
            // address.
            if (!r.resource.starts_with("TCPIP")) continue;
            if (r.role == "power-meter") {
                description[BenchRole::PowerMeter] = {r.resource, r.profile, simbench::kBenchAttenuatorDb};
            } else if (r.role == "frequency-counter") {
                description[BenchRole::FrequencyCounter] = {r.resource, r.profile, simbench::kBenchAttenuatorDb};
            }
        }
        std::error_code error;
        // The logic is given the bench as a file path, so the description has to be on disk before
        // the logic is created.
        ASSERT_TRUE(SaveBenchDescription(scratch / "bench", description, error)) << error.message();

        CQuorbelDlg::Settings settings;
        settings.port.fixedPath = radio.PortPath();
        settings.appName = "app_tests";
        settings.benchFile = scratch / "bench";
        // The edited copies serve as instrument profiles, while the tuning profiles are read from
        // their own folder unchanged.
        settings.instrumentProfileFolders = {scratch / "profiles"};
        settings.tuningProfileFolders = {TRELVIK_TUNING_PROFILES};
        settings.reportDirectory = scratch / "reports";
        logic = std::make_unique<CQuorbelDlg>(window, ui, image, settings);
        // The window gets a plain pointer; the fixture keeps ownership and has to take the pointer
        // back before it destroys the logic.
        window.SetEvents(logic.get());
        window.SetCloseHandler([this] { logic->OnClose(); });
        logic->OnInitDialog();
        window.show();
        window.activateWindow();
        // Keyboard focus belongs to the active window, so the key presses in the tests depend on
        // this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // GoogleTest runs this even when an assertion in SetUp failed, so logic may still be null
    // here. The order matters: the close handler uses logic, so the window closes first; then the
    // window lets go of its events pointer, and the logic is destroyed after that.
    void TearDown() override
    {
        window.close();
        window.SetEvents(nullptr);
        logic.reset();
        bench.Follow(nullptr);
        fs::remove_all(scratch);
    }

    // Opens the dialog from the menu; `use` runs while it is shown.
    void OpenFromMenu(const std::function<void(AutotuneDialogWindow&)>& use)
    {
        bool seen = false;
        // Triggering the menu action does not return while the modal dialog is open, so the work
        // is queued beforehand and runs inside the dialog's own event loop. The captured locals
        // are still alive then, because this function is waiting in trigger().
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<AutotuneDialogWindow*>(QApplication::activeModalWidget());
            // An ASSERT in a lambda leaves just the lambda. Without the expected dialog, seen
            // stays false and the check after trigger() fails the test too.
            ASSERT_NE(dialog, nullptr);
            seen = true;
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
            use(*dialog);
            // Also reached when an ASSERT inside use returned early, so a dialog left open still
            // gets an Escape.
            if (dialog->isVisible()) QTest::keyClick(dialog, Qt::Key_Escape);
        });
        window.MenuAction(ids::MenuAutotune)->trigger();
        EXPECT_TRUE(seen);
    }

    // Waits for a condition while keeping the window's events running. The condition is tested
    // before the deadline, so one that already holds returns true at once. The steady clock keeps
    // the timeout independent of changes to the system time.
    static bool ServeUntil(const std::function<bool()>& done, std::chrono::seconds timeout = 30s)
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // Gives the processor to other threads between rounds instead of spinning.
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Members are destroyed from the last to the first: the logic goes before the window, ui and
    // image it was built over, and the bench before the radio it follows.
    fs::path scratch;
    sim::SimRadio radio;
    simbench::SimBench bench{5, 30ms};
    ParameterImage image;
    QtUiThread ui;
    QuorbelDialog window;
    std::unique_ptr<CQuorbelDlg> logic;
};

// An axis's ticks are round: the step is 1, 2 or 5 times a power of ten,
// and the ends fall on it.
void ExpectRoundTicks(const QValueAxis& axis, const char* name)
{
    SCOPED_TRACE(name);
    // At least two ticks are needed, or the division below would be by zero.
    ASSERT_GE(axis.tickCount(), 2);
    // An axis from -0.4 to 0.6 with 6 ticks has a step of 1.0 / 5 = 0.2. The power of ten below it
    // is 0.1, so the mantissa is 2 and passes.
    const double step = (axis.max() - axis.min()) / (axis.tickCount() - 1);
    // The small addition guards against rounding in log10: a step of 1000 whose logarithm came out
    // just under 3 would otherwise give a mantissa of 10 instead of 1.
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    EXPECT_TRUE(std::abs(mantissa - 1.0) < 1e-6 || std::abs(mantissa - 2.0) < 1e-6 || std::abs(mantissa - 5.0) < 1e-6)
        << "step " << step;
    // The lower end has to be a whole number of steps: -0.4 / 0.2 is -2 and passes, 0.3 / 0.2 is
    // 1.5 and fails. The upper end lies whole steps above it, so it needs no check of its own.
    EXPECT_NEAR(axis.min() / step, std::round(axis.min() / step), 1e-6) << axis.min();
}

// Tunes two settings, rows 8 and 10, and compares the table, the plot, the main window and the
// radio with one another. What is checked after the dialog has closed is copied into these locals
// while it is still open.
TEST_F(AutotuneOnQt, RunsATuneFromTheMenuWithTheKeyboardAndTheWindowsFieldsFollow)
{
    std::string status;
    int plotted = 0;
    bool closedByEscape = false;
    OpenFromMenu([&](AutotuneDialogWindow& dialog) {
        // Every tick on at first; Space on the focused tick turns it off.
        for (std::size_t i = 0; i < autotuneids::Tick.size(); ++i) {
            auto* tick = qobject_cast<QCheckBox*>(dialog.Control(autotuneids::Tick[i]));
            ASSERT_NE(tick, nullptr);
            EXPECT_TRUE(tick->isChecked());
            // A tick's index is also its setting's row in the table, so 8 and 10 come back below
            // as row numbers.
            const bool keep = i == 8 || i == 10;  // F5 low, VCTCXO
            if (keep) continue;
            tick->setFocus();
            QTest::keyClick(tick, Qt::Key_Space);
            EXPECT_FALSE(tick->isChecked());
        }
        // A table too short for every row, as on a small screen.
        auto* table = qobject_cast<QTableWidget*>(dialog.Control(autotuneids::Table));
        // Room for the header, three rows and the frame's two edges. Row 10 is then out of sight
        // at first, which gives the scrolling check further down something to prove.
        table->setFixedHeight(table->horizontalHeader()->height() + 3 * table->rowHeight(0) + 2 * table->frameWidth());
        EXPECT_EQ(table->item(8, autotunecolumns::Target)->text().contains(QStringLiteral(" W (")), true)
            << "the target shows before the tune";
        QWidget* start = dialog.Control(autotuneids::Start);
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Space);
        // Without this check the wait on the next line could succeed at once for a tune that never
        // started, since it takes an enabled Start button as the sign of the end.
        EXPECT_FALSE(start->isEnabled()) << "the tune runs";
        EXPECT_TRUE(ServeUntil([&] { return start->isEnabled(); }));
        status = qobject_cast<QLabel*>(dialog.Control(autotuneids::Status))->text().toStdString();
        plotted = dialog.PlottedPoints();
        EXPECT_EQ(qobject_cast<QProgressBar*>(dialog.Control(autotuneids::Progress))->value(), 100);
        EXPECT_TRUE(table->item(8, autotunecolumns::Status)->text().startsWith(QStringLiteral("in tolerance")))
            << table->item(8, autotunecolumns::Status)->text().toStdString();
        // Both units are expected, watts first: a text such as "2.0 W  33.0 dBm" fits, with two
        // spaces between the parts.
        const QString measured = table->item(8, autotunecolumns::Measured)->text();
        EXPECT_TRUE(measured.contains(QStringLiteral(" W  ")) && measured.endsWith(QStringLiteral(" dBm")))
            << measured.toStdString();
        // The table followed the tune to its last setting, scrolled down to it.
        const QRect shown = table->viewport()->rect();
        EXPECT_GT(table->verticalScrollBar()->value(), 0);
        // visualItemRect is in the viewport's coordinates, so the viewport's rectangle is the one
        // to compare with.
        EXPECT_TRUE(shown.contains(table->visualItemRect(table->item(10, 0)))) << "the vctcxo row shows";
        EXPECT_EQ(table->currentRow(), 10);
        // Its plot: the band the error must end in, the pot taken ringed.
        const ReadingsPlot& plot = dialog.Plot();
        // The vctcxo is the last setting tuned, so its plot is still the one on show when the tune
        // ends.
        EXPECT_TRUE(plot.chart()->title().startsWith(QStringLiteral("vctcxo")));
        ASSERT_TRUE(plot.Band().has_value());
        // The band is a pair of limits held in a point, x the lower and y the upper. For an error
        // the target is zero, so the limits lie on either side of it.
        EXPECT_LT(plot.Band()->x(), 0.0);
        EXPECT_GT(plot.Band()->y(), 0.0);
        ASSERT_TRUE(plot.Taken().has_value());
        // The ring's x is the code, so it has to agree with the value the table gives in its After
        // column.
        EXPECT_EQ(plot.Taken()->x(), table->item(10, autotunecolumns::After)->text().toInt());
        ExpectRoundTicks(*plot.CodeAxis(), "pot axis");
        ExpectRoundTicks(*plot.ReadingAxis(), "error axis");
        // A click on F5-low's row plots that setting: every reading it used,
        // its band round the target, the code it ended on ringed.
        table->scrollToItem(table->item(8, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(8, 1)).center());
        EXPECT_TRUE(plot.chart()->title().startsWith(QStringLiteral("F5-low"))) << plot.chart()->title().toStdString();
        EXPECT_EQ(static_cast<int>(plot.Points().size()), table->item(8, autotunecolumns::Readings)->text().toInt());
        ASSERT_TRUE(plot.Band().has_value() && plot.Taken().has_value());
        const int taken = table->item(8, autotunecolumns::After)->text().toInt();
        EXPECT_EQ(plot.Taken()->x(), taken);
        // Compared exactly on purpose: the ring has to share its coordinates with a plotted
        // reading, not merely lie near one.
        EXPECT_TRUE(std::any_of(plot.Points().begin(), plot.Points().end(),
                                [&](const QPointF& p) { return p.x() == taken && p.y() == plot.Taken()->y(); }))
            << "the ring is on a reading taken at that code";
        // The reading the tune settled on must itself lie inside the tolerance band.
        EXPECT_GE(plot.Taken()->y(), plot.Band()->x());
        EXPECT_LE(plot.Taken()->y(), plot.Band()->y());
        ExpectRoundTicks(*plot.CodeAxis(), "code axis");
        ExpectRoundTicks(*plot.ReadingAxis(), "power axis");
        QTest::keyClick(&dialog, Qt::Key_Escape);
        // Once this Escape has closed the dialog, OpenFromMenu finds it hidden and sends none of
        // its own.
        closedByEscape = !dialog.isVisible();
    });
    EXPECT_TRUE(closedByEscape) << "Escape closes the dialog once the tune has ended";
    // Searching backwards from position 0 tests for a prefix, so the result is 0 just when the
    // status begins with "Tuned".
    EXPECT_EQ(status.rfind("Tuned", 0), 0u) << status;
    EXPECT_GT(plotted, 0) << "the last setting's readings are plotted";
    const Block stored = radio.State().block;
    // The expected texts are made from the radio's own block, not from the dialog, so this shows
    // the main window agreeing with what was stored. Index 4 is F5, counted from zero.
    EXPECT_EQ(window.ControlText(ids::LowPowerField[4]), FormatPowerVolts(stored[ParameterImage::kLowPowerFirst + 4]));
    EXPECT_EQ(window.ControlText(ids::Pot), std::to_string(stored[ParameterImage::kPot]));
    EXPECT_FALSE(radio.State().transmitting);
}

// Chooses a broken file and then a good one. The broken one has to leave the list as it was, which
// the final count of two proves: the shipped profile and the copy.
TEST_F(AutotuneOnQt, BrowseReachedByTabAndItsKey_AProfileChosenAnywhereJoinsTheListSelected)
{
    const fs::path broken = scratch / "broken.json";
    // The JSON ends where a value should follow, so it cannot be parsed.
    std::ofstream(broken) << "{ \"name\": ";
    const fs::path copy = scratch / "my portables.json";
    fs::copy_file(fs::path(TRELVIK_TUNING_PROFILES) / "uhf-portable.json", copy);
    QString afterBroken;
    QStringList listed;
    int selected = -1;
    bool startEnabled = false;
    OpenFromMenu([&](AutotuneDialogWindow& dialog) {
        QWidget* list = dialog.Control(autotuneids::Profile);
        QWidget* browse = dialog.Control(autotuneids::Browse);
        ASSERT_NE(browse, nullptr);
        dialog.activateWindow();
        ASSERT_TRUE(ServeUntil([&] { return QApplication::activeWindow() == &dialog; }, 5s));
        EXPECT_EQ(QApplication::focusWidget(), list) << "the profile list has the focus at first";
        QTest::keyClick(list, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), browse) << "Tab goes from the list to Browse";
        // Space on the focused button, then its access key through the
        // window, which clicks the button a moment later: that press waits
        // for the list to grow.
        auto* combo = qobject_cast<QComboBox*>(list);
        // Press i goes with file i: Space picks the broken profile, the access key the good one.
        // Both ways of reaching the button are thereby covered.
        const std::function<void()> presses[] = {[&] { QTest::keyClick(browse, Qt::Key_Space); },
                                                 [&] {
                                                     dialog.activateWindow();
                                                     ServeUntil([&] { return dialog.focusWidget() != nullptr; }, 5s);
                                                     QTest::keyClick(dialog.windowHandle(), Qt::Key_B, Qt::AltModifier);
                                                     ServeUntil([&] { return combo->count() == 2; }, 5s);
                                                 }};
        const fs::path files[] = {broken, copy};
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(testing::AnswerChooser(presses[i], [&](QFileDialog& chooser) {
                EXPECT_EQ(chooser.fileMode(), QFileDialog::ExistingFile);
                testing::ChooseFile(chooser, QString::fromStdString(files[i].string()));
                return QString::fromStdString(files[i].filename().string());
            })) << "no file chooser for press " << i;
            // Read between the two choices, before the second one can change the status.
            if (i == 0) afterBroken = qobject_cast<QLabel*>(dialog.Control(autotuneids::Status))->text();
        }
        for (int i = 0; i < combo->count(); ++i) listed << combo->itemText(i);
        selected = combo->currentIndex();
        startEnabled = dialog.Control(autotuneids::Start)->isEnabled();
    });
    EXPECT_TRUE(afterBroken.startsWith(QStringLiteral("The tuning profile cannot be used: broken.json: ")))
        << afterBroken.toStdString();
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(listed.size(), 2) << listed.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(listed[0], QStringLiteral("uhf-portable.json"));
    // The profile from the configured folder is listed by file name, the one chosen elsewhere by
    // its full path.
    EXPECT_EQ(listed[1], QString::fromStdString(copy.string()));
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(startEnabled);
}

// Mid-tune the table is partly filled and the plot draws the current
// setting; Abort then leaves the transmitter off. With TRELVIK_SCREENSHOT_DIR
// set, the dialog at that moment is kept there as screenshot-autotune.png (the
// README's picture of it).
TEST_F(AutotuneOnQt, MidTuneTheTableIsPartlyFilledAndThePlotDraws_AbortThenStopsIt)
{
    const char* shots = std::getenv("TRELVIK_SCREENSHOT_DIR");
    // Starting values that fail the checks at the end if the callback never gets as far as setting
    // them.
    int endedRows = -1;
    int plotted = 0;
    bool saved = false;
    QString status;
    OpenFromMenu([&](AutotuneDialogWindow& dialog) {
        auto* table = qobject_cast<QTableWidget*>(dialog.Control(autotuneids::Table));
        // Counts the settings that have ended by their filled After cell. A cell may have no item
        // yet, hence the null test.
        const auto ended = [table] {
            int rows = 0;
            for (int row = 0; row < table->rowCount(); ++row) {
                const QTableWidgetItem* item = table->item(row, autotunecolumns::After);
                rows += item != nullptr && !item->text().isEmpty() ? 1 : 0;
            }
            return rows;
        };
        // The counter answers slowly, so the reference oscillator, tuned
        // last, takes seconds: however slow this machine, the tune is still
        // under way when four settings have ended.
        bench.Counter().SetSlowDelay(400ms);
        bench.Counter().SetFault(simbench::Fault::Slow);
        dialog.Control(autotuneids::Start)->setFocus();
        QTest::keyClick(dialog.Control(autotuneids::Start), Qt::Key_Space);
        // Both conditions are needed: four ended rows show a partly filled table, and two points
        // show the plot drawing.
        ASSERT_TRUE(ServeUntil([&] { return ended() >= 4 && dialog.PlottedPoints() >= 2; }));
        // Recorded before Abort is pressed, so the counts describe the running tune.
        endedRows = ended();
        plotted = dialog.PlottedPoints();
        EXPECT_TRUE(dialog.Control(autotuneids::Abort)->isEnabled());
        EXPECT_FALSE(dialog.Control(autotuneids::Browse)->isEnabled()) << "the profile stays while it tunes";
        if (shots != nullptr) {
            fs::create_directories(shots);
            saved = dialog.grab().save(QString::fromStdString((fs::path(shots) / "screenshot-autotune.png").string()));
        }
        dialog.Control(autotuneids::Abort)->setFocus();
        QTest::keyClick(dialog.Control(autotuneids::Abort), Qt::Key_Space);
        // Start becoming enabled again marks the end of the abort; the status is read after that.
        EXPECT_TRUE(ServeUntil([&] { return dialog.Control(autotuneids::Start)->isEnabled(); }));
        status = qobject_cast<QLabel*>(dialog.Control(autotuneids::Status))->text();
    });
    EXPECT_GE(endedRows, 4);
    // All ticks are left on here, so a finished tune would have filled every row and failed this
    // check.
    EXPECT_LT(endedRows, static_cast<int>(autotuneids::Tick.size())) << "caught mid-tune";
    EXPECT_GE(plotted, 2);
    // Without the variable no picture is taken and saved stays false, so it is checked just when
    // one was asked for.
    if (shots != nullptr) {
        EXPECT_TRUE(saved) << shots;
    }
    EXPECT_EQ(status, QStringLiteral("Aborted: the transmitter is off and nothing was written."));
    EXPECT_FALSE(radio.State().transmitting);
    // The radio's own count backs up the message that nothing was written.
    EXPECT_EQ(radio.State().writeCount, 0);
}

}  // namespace
}  // namespace trelvik
