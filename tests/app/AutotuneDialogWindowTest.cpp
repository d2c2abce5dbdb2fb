// Tools > Auto-tune on Qt, the whole window: the real logic behind the Qt
// view, the simulated radio on a pty and the simulated bench following its
// carrier. The dialog opens from the menu, is used with the keyboard (Tab,
// Space on the ticks, Escape), runs a tune to its end with its plot filling,
// and the main window's fields then show the values the radio holds.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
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
#include "model/ParameterImage.h"
#include "sim/SimRadio.h"
#include "sim/bench/SimBench.h"
#include "storage/BenchDescription.h"
#include "ui/CQuorbelDlg.h"
#include "ui/ControlIds.h"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class AutotuneOnQt : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch = fs::temp_directory_path() / ("trelvik-qtautotune-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch / "profiles");
        // The shipped instrument profiles, their settle times cut to the simulated bench's.
        for (const char* id : {"generic-power-meter", "generic-frequency-counter"}) {
            std::ifstream in(fs::path(TRELVIK_SHIPPED_PROFILES) / (std::string(id) + ".json"));
            std::stringstream json;
            json << in.rdbuf();
            std::ofstream(scratch / "profiles" / (std::string(id) + ".json"))
                << std::regex_replace(json.str(), std::regex("\"settle_ms\": *[0-9]+"), "\"settle_ms\": 40");
        }
        ASSERT_TRUE(radio.Start());
        ASSERT_TRUE(bench.Start());
        bench.Follow(&radio);
        BenchDescription description;
        for (const simbench::BenchResource& r : bench.Resources()) {
            if (!r.resource.starts_with("TCPIP")) continue;
            if (r.role == "power-meter") {
                description[BenchRole::PowerMeter] = {r.resource, r.profile, simbench::kBenchAttenuatorDb};
            } else if (r.role == "frequency-counter") {
                description[BenchRole::FrequencyCounter] = {r.resource, r.profile, simbench::kBenchAttenuatorDb};
            }
        }
        std::error_code error;
        ASSERT_TRUE(SaveBenchDescription(scratch / "bench", description, error)) << error.message();

        CQuorbelDlg::Settings settings;
        settings.port.fixedPath = radio.PortPath();
        settings.appName = "app_tests";
        settings.benchFile = scratch / "bench";
        settings.instrumentProfileFolders = {scratch / "profiles"};
        settings.tuningProfileFolders = {TRELVIK_TUNING_PROFILES};
        settings.reportDirectory = scratch / "reports";
        logic = std::make_unique<CQuorbelDlg>(window, ui, image, settings);
        window.SetEvents(logic.get());
        window.SetCloseHandler([this] { logic->OnClose(); });
        logic->OnInitDialog();
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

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
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<AutotuneDialogWindow*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = true;
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
            use(*dialog);
            if (dialog->isVisible()) QTest::keyClick(dialog, Qt::Key_Escape);
        });
        window.MenuAction(ids::MenuAutotune)->trigger();
        EXPECT_TRUE(seen);
    }

    static bool ServeUntil(const std::function<bool()>& done, std::chrono::seconds timeout = 30s)
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    fs::path scratch;
    sim::SimRadio radio;
    simbench::SimBench bench{5, 30ms};
    ParameterImage image;
    QtUiThread ui;
    QuorbelDialog window;
    std::unique_ptr<CQuorbelDlg> logic;
};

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
            const bool keep = i == 8 || i == 10;  // F5 low, VCTCXO
            if (keep) continue;
            tick->setFocus();
            QTest::keyClick(tick, Qt::Key_Space);
            EXPECT_FALSE(tick->isChecked());
        }
        QWidget* start = dialog.Control(autotuneids::Start);
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Space);
        EXPECT_FALSE(start->isEnabled()) << "the tune runs";
        EXPECT_TRUE(ServeUntil([&] { return start->isEnabled(); }));
        status = qobject_cast<QLabel*>(dialog.Control(autotuneids::Status))->text().toStdString();
        plotted = dialog.PlottedPoints();
        EXPECT_EQ(qobject_cast<QProgressBar*>(dialog.Control(autotuneids::Progress))->value(), 100);
        auto* table = qobject_cast<QTableWidget*>(dialog.Control(autotuneids::Table));
        EXPECT_TRUE(table->item(8, 5)->text().startsWith(QStringLiteral("in tolerance")))
            << table->item(8, 5)->text().toStdString();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        closedByEscape = !dialog.isVisible();
    });
    EXPECT_TRUE(closedByEscape) << "Escape closes the dialog once the tune has ended";
    EXPECT_EQ(status.rfind("Tuned", 0), 0u) << status;
    EXPECT_GT(plotted, 0) << "the last setting's readings are plotted";
    const Block stored = radio.State().block;
    EXPECT_EQ(window.ControlText(ids::LowPowerField[4]), FormatPowerVolts(stored[ParameterImage::kLowPowerFirst + 4]));
    EXPECT_EQ(window.ControlText(ids::Pot), std::to_string(stored[ParameterImage::kPot]));
    EXPECT_FALSE(radio.State().transmitting);
}

}  // namespace
}  // namespace trelvik
