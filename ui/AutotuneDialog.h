#pragma once
// Tools > Auto-tune: the dialog's logic without a toolkit. The user picks a
// tuning profile, ticks the settings to tune (all by default), and starts
// the tune, which runs as a job on the window's job runner; a table of the
// settings (before, after, measured, readings used, status) fills as it
// runs, with a progress bar and the time left, and the tune's report opens
// with the desktop's opener at its end. The views (Qt, Win32, the tests'
// recording one) lay the dialog out from AutotuneDialogControls() and reach
// the logic by control id, as the Bench instruments dialog does.
//
// Threads: everything here runs on the window's thread. The job's progress
// comes from the runner's worker through AutotuneEvents, which carries it to
// the window's thread while the dialog lives and drops it afterwards.

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "autotune/AutotuneJob.h"
#include "autotune/TuningProfile.h"
#include "ui/DialogTemplate.h"
#include "ui/DlgView.h"
#include "ui/UiThread.h"

namespace trelvik {

namespace autotuneids {
// Close uses the system's Cancel id, so Escape is its key on every platform.
inline constexpr int Close = 2;
inline constexpr int Profile = 1201;
// One tick per setting, in autotune::AllSettings() order (F1-low ... F5-high, VCTCXO).
inline constexpr std::array<int, 11> Tick = {1210, 1211, 1212, 1213, 1214, 1215, 1216, 1217, 1218, 1219, 1220};
inline constexpr int Start = 1230;
inline constexpr int Abort = 1231;
inline constexpr int OpenReport = 1232;
// Ticked (the default): the tuned block is written at the end; unticked, the
// window shows it for review and WRITE stores it.
inline constexpr int WriteAtEnd = 1233;
// Beside the profile list: a profile kept anywhere, chosen with the
// platform's file chooser, joins the list once it loads.
inline constexpr int Browse = 1234;
// The settings' table: a row per setting in Tick order, kAutotuneColumns.
inline constexpr int Table = 1240;
inline constexpr int Progress = 1241;
inline constexpr int TimeLeft = 1242;
inline constexpr int Status = 1243;
}  // namespace autotuneids

inline constexpr int kAutotuneDialogWidthDu = 380;
inline constexpr int kAutotuneDialogHeightDu = 290;
inline constexpr const char* kAutotuneDialogCaption = "Auto-tune";
inline constexpr std::array<const char*, 7> kAutotuneColumns = {"Setting",  "Target",        "Before", "After",
                                                                "Measured", "Readings used", "Status"};
namespace autotunecolumns {
inline constexpr int Setting = 0;
inline constexpr int Target = 1;
inline constexpr int Before = 2;
inline constexpr int After = 3;
inline constexpr int Measured = 4;
inline constexpr int Readings = 5;
inline constexpr int Status = 6;
}  // namespace autotunecolumns

// In template order, which is the tab order; labels carry their access key
// ('&') for the control that follows them.
std::span<const ControlTemplate> AutotuneDialogControls();

// How a tune that ran went, for the dialog's status line.
std::string AutotuneEndWords(const autotune::AutotuneResult& result);
// "about 2 min 10 s left" (the command line says the same).
using autotune::TimeLeftWords;
// A setting's measured value as the main window and the report show it:
// "2.51 W  34.0 dBm" for power, "-120.0 Hz" for the pot.
std::string MeasuredWords(const autotune::SettingId& id, double reading);

// The ticks of a plot's axis: round steps (1, 2 or 5 times a power of ten)
// from `first` to `last` holding [low, high], at most `most` of them.
struct AxisTicks {
    double first = 0.0;
    double last = 1.0;
    double step = 1.0;
    int count = 2;
    int decimals = 0;  // what a label needs to show the step
};
AxisTicks RoundTicks(double low, double high, int most);

// What the dialog's views implement, on the window's thread.
class AutotuneDialogView {
public:
    virtual ~AutotuneDialogView() = default;
    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual void SetListItems(int id, const std::vector<std::string>& items) = 0;
    virtual void SelectListItem(int id, int index) = 0;
    virtual int SelectedListItem(int id) const = 0;
    virtual void SetChecked(int id, bool checked) = 0;
    virtual bool IsChecked(int id) const = 0;
    virtual void SetTableCell(int id, int row, int column, const std::string& text) = 0;
    virtual void SetProgress(int id, int percent) = 0;
    // The current setting's readings as they come: cleared when a setting
    // starts, a point per reading (code or pot, dBm or Hz). A view without
    // a chart ignores them.
    virtual void ClearPlot(const std::string& /*title*/) {}
    virtual void AddPlotPoint(int /*value*/, double /*reading*/) {}
    // The band the reading must end in, drawn behind the points.
    virtual void SetPlotBand(double /*low*/, double /*high*/) {}
    // Rings the reading the setting ended on (the code or pot taken).
    virtual void MarkPlotTaken(int /*value*/, double /*reading*/) {}
    // Scrolls the table so the row shows, and selects it.
    virtual void ShowTableRow(int /*id*/, int /*row*/) {}
    virtual void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
    // True when the user chose `first`.
    virtual bool AskChoice(const std::string& text, const std::string& caption, MessageIcon icon,
                           const std::string& first, const std::string& second) = 0;
    virtual bool OpenWithDesktop(const std::string& path) = 0;
    // A modal file chooser for a tuning profile (*.json), starting in
    // `folder`; the path chosen, or "" when the user cancelled.
    virtual std::string AskProfilePath(const std::string& folder) = 0;
    // Ends the dialog's modal loop.
    virtual void EndDialog() = 0;
};

// The job's side, called on the runner's worker.
class AutotuneEvents : public autotune::AutotuneProgress {
public:
    // The tune has ended; `reportPath` is the HTML report, "" when none was kept.
    virtual void OnTuneEnded(const autotune::AutotuneResult& result, const std::string& reportPath) = 0;
};

// What the window does for the dialog, on the window's thread.
class AutotuneHost {
public:
    virtual ~AutotuneHost() = default;
    // "" when a tune of `settings` may start; else the words of the box that
    // refuses it (the instruments that are missing).
    virtual std::string AutotuneRefusal(const std::vector<autotune::SettingId>& settings) = 0;
    // Launches the tune on the job runner, writing the tuned block at the
    // end when `write`; false when nothing started (the window has said why).
    virtual bool StartAutotune(const autotune::TuningProfile& profile, const std::vector<autotune::SettingId>& settings,
                               bool write, std::shared_ptr<AutotuneEvents> events) = 0;
    // Stops the tune at once: the transmitter off, nothing written.
    virtual void AbortAutotune() = 0;
    // Serves the window's calls until no tune runs.
    virtual void WaitForAutotuneEnd() = 0;
};

class AutotuneDialog {
public:
    // `profileFiles`: the tuning profiles offered, the first chosen. Browse
    // adds the files the user picks that load as profiles.
    AutotuneDialog(UiThread& ui, AutotuneHost& host, std::vector<std::filesystem::path> profileFiles);
    ~AutotuneDialog();
    AutotuneDialog(const AutotuneDialog&) = delete;
    AutotuneDialog& operator=(const AutotuneDialog&) = delete;

    // Window's thread, from the view.
    void OnInit(AutotuneDialogView& view);
    void OnClicked(int id);
    // The view asks to close (its title bar, Escape, Close): true when it
    // may. While tuning, the user is asked; yes aborts the tune and waits
    // for the transmitter to be off.
    bool OnCloseRequest();
    void OnDestroy();
    // The view can no longer be drawn (the display is gone, exit() under
    // way): nothing more reaches it, the running tune's progress included.
    // The tune itself is stopped by the window's switch-off.
    void OnViewGone();
    // The user clicked a row of the table: the plot shows that setting's
    // readings (from this tune, or the last), its band, and the one taken.
    void OnRowClicked(int row);

    bool Running() const { return running_; }
    // The settings ticked, in tune order.
    std::vector<autotune::SettingId> Selection() const;
    const std::string& ReportPath() const { return reportPath_; }
    const std::vector<std::filesystem::path>& ProfileFiles() const { return profileFiles_; }

private:
    class Relay;
    void OnStart();
    void OnAbort();
    void OnBrowse();
    void ShowProfiles(int selected);
    void SetRunning(bool running);
    int RowOf(const autotune::SettingId& id) const;
    void Started(const autotune::SettingId& id, std::size_t index, std::size_t count);
    void Reading(const autotune::SettingId& id, int value, double reading);
    void Ended(const autotune::SettingOutcome& outcome);
    void TuneEnded(const autotune::AutotuneResult& result, const std::string& reportPath);

    UiThread& ui_;
    AutotuneHost& host_;
    std::vector<std::filesystem::path> profileFiles_;
    // The first ones, found in the profile folders; the rest were browsed to.
    std::size_t foundProfiles_ = 0;
    AutotuneDialogView* view_ = nullptr;
    bool running_ = false;
    bool aborting_ = false;
    // Each setting's readings in this tune, for its plot.
    struct RowPlot {
        std::vector<std::pair<int, double>> readings;
        std::optional<std::pair<int, double>> taken;
    };
    void ShowPlot(int row);
    void ShowTargets(const autotune::TuningProfile& profile);
    std::array<RowPlot, 11> plots_{};
    std::optional<autotune::TuningProfile> profile_;  // the one of this tune
    int plotted_ = -1;  // the row the plot shows
    std::size_t done_ = 0;
    std::size_t count_ = 0;
    std::chrono::steady_clock::time_point started_;
    std::string reportPath_;
    std::shared_ptr<Relay> relay_;
};

}  // namespace trelvik
