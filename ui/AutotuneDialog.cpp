/*
 * Runs a dialog that tunes a radio's settings through a host's background job and shows each
 * reading, outcome and plot as it comes. Pure helpers lay out the controls, word the results and
 * round plot axes. A start checks the ticks, the host's refusal and the profile, then hands the
 * host a new relay; the job reports to that relay, which posts each event to the window's thread,
 * where the dialog updates its table, plot and status. Table rows, tick boxes and stored plots
 * share one index, the order of autotune::AllSettings(). The running flag decides which controls
 * are enabled and clears when the tune's end is handled, which closing waits for.
 */
#include "ui/AutotuneDialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "autotune/Search.h"
#include "storage/BackupStore.h"
#include "ui/LiveReading.h"
#include "ui/Texts.h"

namespace trelvik {

using autotune::AutotuneEnd;
using autotune::SettingId;

namespace {

using K = ControlKind;

// Every access key once in the dialog; the high ticks are reached by Tab.
constexpr const char* kTickTexts[] = {"F&1 low", "F1 high", "F&2 low", "F2 high", "F&3 low", "F3 high",
                                      "F&4 low", "F4 high", "F&5 low", "F5 high", "&VCTCXO"};

// Two rows of tick boxes: indexes 0 to 5 on the first, 6 to 10 on the second. Index 7 ("F4 high")
// gives row 1, column 1, so x = 14 + 59 = 73 and y = 38 + 14 = 52.
constexpr ControlTemplate Tick(std::size_t i)
{
    const int row = i < 6 ? 0 : 1;
    const int column = static_cast<int>(i < 6 ? i : i - 6);
    return {.id = autotuneids::Tick[i], .kind = K::CheckBox, .text = kTickTexts[i], .x = 14 + column * 59,
            .y = 38 + row * 14, .w = 56, .h = 10, .tabStop = true};
}

// clang-format off
constexpr std::array<ControlTemplate, 25> MakeAutotuneControls()
{
    std::array<ControlTemplate, 25> all{};
    std::size_t n = 0;
    all[n++] = ControlTemplate{.kind = K::Static, .text = "Tuning &profile:", .x = 7, .y = 9, .w = 60, .h = 10};
    all[n++] = ControlTemplate{.id = autotuneids::Profile, .kind = K::DropList, .x = 70, .y = 7, .w = 245, .h = 120, .tabStop = true};
    all[n++] = ControlTemplate{.id = autotuneids::Browse, .kind = K::PushButton, .text = "&Browse\u2026", .x = 321, .y = 6, .w = 52, .h = 15, .tabStop = true};
    all[n++] = ControlTemplate{.kind = K::GroupBox, .text = "Settings to tune", .x = 7, .y = 25, .w = 366, .h = 42};
    for (std::size_t i = 0; i < 11; ++i) all[n++] = Tick(i);
    all[n++] = ControlTemplate{.id = autotuneids::Table, .kind = K::Table, .x = 7, .y = 72, .w = 366, .h = 150, .tabStop = true};
    all[n++] = ControlTemplate{.id = autotuneids::Progress, .kind = K::ProgressBar, .x = 7, .y = 228, .w = 250, .h = 10};
    all[n++] = ControlTemplate{.id = autotuneids::TimeLeft, .kind = K::Static, .x = 262, .y = 228, .w = 111, .h = 10};
    all[n++] = ControlTemplate{.id = autotuneids::Status, .kind = K::Static, .x = 7, .y = 243, .w = 366, .h = 20};
    all[n++] = ControlTemplate{.id = autotuneids::Start, .kind = K::PushButton, .text = "&Start", .x = 7, .y = 268, .w = 52, .h = 15, .tabStop = true};
    all[n++] = ControlTemplate{.id = autotuneids::Abort, .kind = K::PushButton, .text = "&Abort", .x = 65, .y = 268, .w = 52, .h = 15, .tabStop = true, .enabled = false};
    all[n++] = ControlTemplate{.id = autotuneids::OpenReport, .kind = K::PushButton, .text = "Open &report", .x = 123, .y = 268, .w = 64, .h = 15, .tabStop = true, .enabled = false};
    all[n++] = ControlTemplate{.id = autotuneids::WriteAtEnd, .kind = K::CheckBox, .text = "&Write when done", .x = 195, .y = 270, .w = 80, .h = 10, .tabStop = true};
    all[n++] = ControlTemplate{.id = autotuneids::Close, .kind = K::PushButton, .text = "Close", .x = 321, .y = 268, .w = 52, .h = 15, .tabStop = true};
    return all;
}
// clang-format on

constexpr auto kAutotuneControls = MakeAutotuneControls();

// Shared by Browse and Start; the loader's own error text is appended to it.
constexpr const char* kProfileUnusable = "The tuning profile cannot be used: ";

constexpr const char* kAskAbortOnClose = "A tune is running. Abort it, switch the transmitter off and close?";

// snprintf is bounded by the buffer, so a number longer than 31 characters is cut rather than
// written past the end.
std::string Fixed(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string PlotTitle(const SettingId& id)
{
    return autotune::SettingName(id) +
           (id.vctcxo ? ": frequency error (Hz) against the pot" : ": power (dBm) against the code");
}

}  // namespace

// The span points at a constexpr array with static storage, so it stays valid for the whole run.
std::span<const ControlTemplate> AutotuneDialogControls()
{
    return kAutotuneControls;
}

// Completed and aborted tunes get sentences of their own. The other ends leave the switch and
// share the last line, which joins the end's name and the result's message.
std::string AutotuneEndWords(const autotune::AutotuneResult& result)
{
    switch (result.end) {
    case AutotuneEnd::Completed: {
        // Storing and tolerance are independent, so the sentence is put together from two halves.
        // Written but with one setting out of tolerance gives "Tuned, but not every setting is
        // within tolerance; the tuned block is stored in the radio."
        const std::string stored = result.written ? "the tuned block is stored in the radio"
                                                  : "the tuned block is not stored (review it, then WRITE)";
        return (result.AllInTolerance() ? "Tuned: every setting within tolerance; "
                                        : "Tuned, but not every setting is within tolerance; ") +
               stored + ".";
    }
    case AutotuneEnd::Aborted:
        // An abort alone does not prove that the carrier is gone; the plain wording is used only
        // when the result says the transmitter is off.
        return result.transmitterOff ? "Aborted: the transmitter is off and nothing was written."
                                     : "Aborted, but the radio did not confirm the switch-off: it may still be "
                                       "transmitting; switch it off to stop it. Nothing was written.";
    case AutotuneEnd::NotStarted:
    case AutotuneEnd::BackupFailed:
    case AutotuneEnd::RadioFault:
    case AutotuneEnd::InstrumentFault:
    case AutotuneEnd::WriteFailed: break;
    }
    return "Stopped (" + autotune::AutotuneEndName(result.end) + "): " + result.message;
}

// The unit depends on the setting: a VCTCXO reading is a frequency error, so -12.34 shows as
// "-12.3 Hz", while the others are power in dBm and go through the shared carrier format.
std::string MeasuredWords(const SettingId& id, double reading)
{
    if (id.vctcxo) return Fixed(reading, 1) + " Hz";
    CarrierReading power;
    power.powerDbm = reading;
    return FormatCarrierReading(power, 0.0);
}

// Picks the smallest step of 1, 2 or 5 times a power of ten whose ticks cover the span within the
// allowed number. For 0 to 97 with at most 6 ticks the rough step is 97 / 5 = 19.4, so the search
// starts at 10: step 10 needs 11 ticks, step 20 needs 6, and the axis runs from 0 to 100 by 20.
AxisTicks RoundTicks(double low, double high, int most)
{
    AxisTicks ticks;
    // Infinity or NaN would make the logarithm and the rounding below meaningless, so the ticks go
    // back as they were constructed.
    if (!std::isfinite(low) || !std::isfinite(high)) return ticks;
    if (high < low) std::swap(low, high);
    // At least two ticks, so the division by most - 1 below has a divisor of 1 or more.
    most = std::max(most, 2);
    // An empty span gets a unit's room around it.
    if (high - low < 1e-9) {
        low -= 0.5;
        high += 0.5;
    }
    // N ticks have N - 1 gaps between them; this is the step that would fit exactly if it did not
    // have to be round.
    const double rough = (high - low) / static_cast<double>(most - 1);
    double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (;;) {
        for (double factor : {1.0, 2.0, 5.0}) {
            step = factor * power;
            // The 1e-9 of slack keeps an end that already lies on a tick from moving out a whole
            // step through floating-point error. 0.3 / 0.1 comes out just under 3, and a bare
            // floor would start the axis at 0.2.
            const double first = std::floor(low / step + 1e-9) * step;
            const double last = std::ceil(high / step - 1e-9) * step;
            const int count = static_cast<int>(std::lround((last - first) / step)) + 1;
            if (count <= most) {
                ticks.first = first == 0.0 ? 0.0 : first;  // no "-0"
                ticks.last = last;
                ticks.step = step;
                // Should both ends round to the same multiple, a second tick one step up keeps the
                // axis from having no length.
                ticks.count = std::max(count, 2);
                if (count < 2) ticks.last = first + step;
                // Just enough decimals to tell the ticks apart: step 20 needs 0, step 0.5 needs 1
                // and step 0.05 needs 2. The slack keeps an exact power of ten such as 0.01 from
                // slipping to the next decade.
                ticks.decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
                return ticks;
            }
        }
        power *= 10.0;
    }
}

// The job's progress carried to the window's thread, to the dialog while it
// lives; posts that arrive after it has gone reach nothing.
class AutotuneDialog::Relay final : public AutotuneEvents, public std::enable_shared_from_this<Relay> {
public:
    explicit Relay(UiThread& ui) : ui_(&ui) {}
    // Call on the window's thread, as the posted work reads the pointer there without a lock.
    void Detach() { dialog_ = nullptr; }
    void Attach(AutotuneDialog* dialog) { dialog_ = dialog; }

    void OnSettingStarted(const SettingId& id, std::size_t index, std::size_t count) override
    {
        // The events are captured by value, here and in the other handlers, because the lambda
        // runs later, when the job's references may no longer be valid.
        Carry([id, index, count](AutotuneDialog& d) { d.Started(id, index, count); });
    }
    void OnReading(const SettingId& id, int value, double reading) override
    {
        Carry([id, value, reading](AutotuneDialog& d) { d.Reading(id, value, reading); });
    }
    void OnSettingEnded(const autotune::SettingOutcome& outcome) override
    {
        Carry([outcome](AutotuneDialog& d) { d.Ended(outcome); });
    }
    void OnNote(const std::string& words) override
    {
        Carry([words](AutotuneDialog& d) {
            if (d.view_) d.view_->SetControlText(autotuneids::Status, words);
        });
    }
    void OnTuneEnded(const autotune::AutotuneResult& result, const std::string& reportPath) override
    {
        Carry([result, reportPath](AutotuneDialog& d) { d.TuneEnded(result, reportPath); });
    }

private:
    // Wraps one update as a post to the window's thread. The post holds a shared pointer to the
    // relay, so the relay outlives whoever drops it first. This needs a relay owned by a
    // shared_ptr, as OnStart makes it; otherwise shared_from_this throws.
    template <typename Fn>
    void Carry(Fn fn)
    {
        // The dialog is looked up on the window's thread, where it is detached.
        ui_->Post([self = shared_from_this(), fn] {
            // Tested when the post runs, not when it is made: the dialog may have detached in
            // between.
            if (self->dialog_) fn(*self->dialog_);
        });
    }

    // Not owned; it must outlive the last event the job reports.
    UiThread* ui_;
    AutotuneDialog* dialog_ = nullptr;  // window's thread
};

// foundProfiles_ takes its size from profileFiles_ after the move, so profileFiles_ has to be
// declared first in the class: members are initialised in declaration order. It marks where the
// profiles found at start end and those added by Browse begin.
AutotuneDialog::AutotuneDialog(UiThread& ui, AutotuneHost& host, std::vector<std::filesystem::path> profileFiles)
    : ui_(ui), host_(host), profileFiles_(std::move(profileFiles)), foundProfiles_(profileFiles_.size())
{
}

// Queued posts hold the relay, not the dialog, so cutting the link here is what keeps them off a
// destroyed object. Stopping a tune is left to OnDestroy.
AutotuneDialog::~AutotuneDialog()
{
    if (relay_) relay_->Detach();
}

void AutotuneDialog::OnInit(AutotuneDialogView& view)
{
    // Set before anything else, as the helpers called below use view_ without checking it.
    view_ = &view;
    ShowProfiles(0);
    const auto all = autotune::AllSettings();
    for (std::size_t i = 0; i < all.size(); ++i) {
        view.SetChecked(autotuneids::Tick[i], true);
        view.SetTableCell(autotuneids::Table, static_cast<int>(i), 0, autotune::SettingName(all[i]));
        for (int column = 1; column < static_cast<int>(kAutotuneColumns.size()); ++column) {
            view.SetTableCell(autotuneids::Table, static_cast<int>(i), column, "");
        }
    }
    // Shows the targets of the first profile, the one selected above. A profile that fails to load
    // leaves the column blank without a message; Start loads it again and reports the error.
    if (!profileFiles_.empty()) {
        const autotune::TuningProfileLoad load = autotune::LoadTuningProfile(profileFiles_.front());
        if (load.ok) ShowTargets(load.profile);
    }
    view.SetChecked(autotuneids::WriteAtEnd, true);
    view.SetProgress(autotuneids::Progress, 0);
    view.SetControlText(autotuneids::TimeLeft, "");
    view.SetControlText(autotuneids::Status, profileFiles_.empty() ? "No tuning profile was found." : "");
    // Puts the controls into their idle state; with no profile in the list, Start stays disabled.
    SetRunning(false);
}

// List items and profileFiles_ keep the same order, since OnStart and OnBrowse use the selected
// item as an index into the vector.
void AutotuneDialog::ShowProfiles(int selected)
{
    // The profiles found in the profile folders by name; one chosen from
    // elsewhere by its whole path, since a copy often keeps its name.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < profileFiles_.size(); ++i) {
        // With two profiles found at start, indexes 0 and 1 show file names and index 2, added by
        // Browse, shows its path.
        names.push_back(Utf8FromPath(i < foundProfiles_ ? profileFiles_[i].filename() : profileFiles_[i]));
    }
    view_->SetListItems(autotuneids::Profile, names);
    if (!names.empty()) view_->SelectListItem(autotuneids::Profile, selected);
}

void AutotuneDialog::OnBrowse()
{
    if (running_) return;
    const int chosen = view_->SelectedListItem(autotuneids::Profile);
    // With no valid selection the folder is empty and the view gets no starting place from here.
    const std::string folder = chosen >= 0 && static_cast<std::size_t>(chosen) < profileFiles_.size()
                                   ? Utf8FromPath(profileFiles_[static_cast<std::size_t>(chosen)].parent_path())
                                   : "";
    const std::string picked = view_->AskProfilePath(folder);
    // An empty path means nothing was chosen; list, targets and status stay as they are.
    if (picked.empty()) return;
    const std::filesystem::path file = PathFromUtf8(picked);
    const autotune::TuningProfileLoad load = autotune::LoadTuningProfile(file);
    if (!load.ok) {
        // The list keeps the profiles it had, and the one selected.
        view_->SetControlText(autotuneids::Status, kProfileUnusable + load.error);
        return;
    }
    // Looks for the same file under whatever spelling of its path, so choosing a listed profile
    // again selects it instead of adding it twice. The error_code overload returns false for a
    // path that cannot be examined, where the other overload would throw. If nothing matches,
    // index equals the size and becomes the new entry's place.
    std::size_t index = 0;
    std::error_code error;
    while (index < profileFiles_.size() && !std::filesystem::equivalent(profileFiles_[index], file, error)) ++index;
    if (index == profileFiles_.size()) profileFiles_.push_back(file);
    ShowProfiles(static_cast<int>(index));
    view_->SetControlText(autotuneids::Status, "Tuning profile: " + load.profile.name + ".");
    ShowTargets(load.profile);
    // Start may have been disabled for want of a profile; there is one now, and no tune is running
    // here.
    view_->EnableControl(autotuneids::Start, true);
}

// The ticked settings in AllSettings() order, whatever order they were ticked in; empty when there
// is no view.
std::vector<SettingId> AutotuneDialog::Selection() const
{
    std::vector<SettingId> chosen;
    const auto all = autotune::AllSettings();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (view_ && view_->IsChecked(autotuneids::Tick[i])) chosen.push_back(all[i]);
    }
    return chosen;
}

void AutotuneDialog::OnClicked(int id)
{
    if (!view_) return;
    switch (id) {
    case autotuneids::Start: OnStart(); break;
    case autotuneids::Abort: OnAbort(); break;
    case autotuneids::Browse: OnBrowse(); break;
    case autotuneids::OpenReport:
        if (!reportPath_.empty() && !view_->OpenWithDesktop(reportPath_)) {
            view_->ShowMessageBox("No program could be started to show the report " + reportPath_ + ".",
                                  kAutotuneDialogCaption, MessageIcon::Exclamation);
        }
        break;
    case autotuneids::Close:
        // Takes the same path as any other close request, so a running tune is asked about before
        // the dialog ends.
        if (OnCloseRequest()) view_->EndDialog();
        break;
    default: break;
    }
}

// All checks come before the first change: a refused start leaves the last tune's table, plots and
// report in place.
void AutotuneDialog::OnStart()
{
    if (running_) return;
    const std::vector<SettingId> settings = Selection();
    if (settings.empty()) {
        view_->ShowMessageBox("Tick at least one setting to tune.", kAutotuneDialogCaption, MessageIcon::Information);
        return;
    }
    // The host judges the chosen settings; an empty string means it has no objection.
    const std::string refusal = host_.AutotuneRefusal(settings);
    if (!refusal.empty()) {
        view_->ShowMessageBox(refusal, kAutotuneDialogCaption, MessageIcon::Exclamation);
        return;
    }
    const int chosen = view_->SelectedListItem(autotuneids::Profile);
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= profileFiles_.size()) return;
    // Read from disk again rather than kept from Browse, so changes made to the file since then
    // count.
    const autotune::TuningProfileLoad load = autotune::LoadTuningProfile(profileFiles_[static_cast<std::size_t>(chosen)]);
    if (!load.ok) {
        view_->ShowMessageBox(kProfileUnusable + load.error, kAutotuneDialogCaption,
                              MessageIcon::Exclamation);
        return;
    }
    // A fresh table for this tune, with this profile's targets.
    const auto all = autotune::AllSettings();
    // Clears from the Before column on, leaving the columns to its left. Unticked rows are marked
    // at once, as the job is not given those settings and sends no outcome for them.
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (int column = autotunecolumns::Before; column < static_cast<int>(kAutotuneColumns.size()); ++column) {
            view_->SetTableCell(autotuneids::Table, static_cast<int>(i), column, "");
        }
        if (!view_->IsChecked(autotuneids::Tick[i])) {
            view_->SetTableCell(autotuneids::Table, static_cast<int>(i), autotunecolumns::Status, "not ticked");
        }
        plots_[i] = {};
    }
    // Kept for the plots, which take their tolerance band from the profile the tune was started
    // with, not from the list's current selection.
    profile_ = load.profile;
    ShowTargets(load.profile);
    // Each tune gets its own relay. Detaching the old one first means a late post from an earlier
    // tune cannot write into this table.
    if (relay_) relay_->Detach();
    relay_ = std::make_shared<Relay>(ui_);
    relay_->Attach(this);
    done_ = 0;
    count_ = settings.size();
    started_ = std::chrono::steady_clock::now();
    // Must come before SetRunning, which reads the path to decide on the report button.
    reportPath_.clear();
    aborting_ = false;
    view_->SetProgress(autotuneids::Progress, 0);
    view_->SetControlText(autotuneids::TimeLeft, TimeLeftWords(0, count_, {}));
    view_->SetControlText(autotuneids::Status, "Reading the radio and backing up its block...");
    // The running state is set before the host starts, so it is already in place for whatever the
    // job reports.
    SetRunning(true);
    // On refusal the steps above are undone: the relay is detached and the controls return to
    // idle. The table stays cleared.
    if (!host_.StartAutotune(load.profile, settings, view_->IsChecked(autotuneids::WriteAtEnd), relay_)) {
        relay_->Detach();
        SetRunning(false);
        view_->SetControlText(autotuneids::Status, "The tune did not start.");
        view_->SetControlText(autotuneids::TimeLeft, "");
    }
}

// Only asks for the abort. The dialog remains running until TuneEnded arrives, and aborting_
// blocks a second request and keeps Started from overwriting the status line.
void AutotuneDialog::OnAbort()
{
    if (!running_ || aborting_) return;
    aborting_ = true;
    view_->EnableControl(autotuneids::Abort, false);
    view_->SetControlText(autotuneids::Status, "Aborting: switching the transmitter off...");
    host_.AbortAutotune();
}

// Returns true when the dialog may close. If the user agrees to abort, it returns only after the
// tune's end has been handled.
bool AutotuneDialog::OnCloseRequest()
{
    if (!running_) return true;
    if (!view_->AskChoice(kAskAbortOnClose, kAutotuneDialogCaption, MessageIcon::Exclamation, "Abort and close",
                          "Keep tuning")) {
        return false;
    }
    OnAbort();
    // The wait alone does not clear running_: TuneEnded does, and it is a post that has to run on
    // this same thread. Hence the posts are served after the wait.
    host_.WaitForAutotuneEnd();
    // The tune's end, posted before the wait returned, is shown before the dialog goes.
    ui_.ServeUntil([this] { return !running_; });
    return true;
}

void AutotuneDialog::OnDestroy()
{
    if (running_) {
        // Closed past OnCloseRequest (the window goes): the tune does not outlive it.
        host_.AbortAutotune();
        // Waits for the job but serves no posts, so the end is not shown; the detach below turns
        // what is still queued into nothing.
        host_.WaitForAutotuneEnd();
    }
    if (relay_) relay_->Detach();
    view_ = nullptr;
}

// Lets go of the view without aborting or waiting, unlike OnDestroy. Handlers that find no view
// return at once.
void AutotuneDialog::OnViewGone()
{
    if (relay_) relay_->Detach();
    view_ = nullptr;
}

void AutotuneDialog::ShowTargets(const autotune::TuningProfile& profile)
{
    const auto all = autotune::AllSettings();
    for (std::size_t i = 0; i < all.size(); ++i) {
        view_->SetTableCell(autotuneids::Table, static_cast<int>(i), autotunecolumns::Target,
                            autotune::TargetWords(profile, all[i]));
    }
}

void AutotuneDialog::OnRowClicked(int row)
{
    // Rows come from the view, so they are checked before they index plots_.
    if (!view_ || row < 0 || row >= static_cast<int>(plots_.size())) return;
    ShowPlot(row);
}

// Redraws a row's plot from its stored readings, so any row can be shown during or after a tune.
// plotted_ records the row on display, and Reading and Ended draw live only when theirs matches
// it.
void AutotuneDialog::ShowPlot(int row)
{
    const SettingId id = autotune::AllSettings()[static_cast<std::size_t>(row)];
    const RowPlot& plot = plots_[static_cast<std::size_t>(row)];
    plotted_ = row;
    view_->ClearPlot(PlotTitle(id));
    // No tune has been started yet when profile_ is empty, so there is no band to draw.
    if (profile_) {
        const autotune::ToleranceBand band = autotune::ToleranceFor(*profile_, id);
        view_->SetPlotBand(band.low, band.high);
    }
    for (const auto& [value, reading] : plot.readings) view_->AddPlotPoint(value, reading);
    if (plot.taken) view_->MarkPlotTaken(plot.taken->first, plot.taken->second);
}

// The one place that switches between idle and running controls. Settings, profile and write
// choice are locked during a tune because TuneEnded reads the ticks again to find settings that
// were not reached.
void AutotuneDialog::SetRunning(bool running)
{
    running_ = running;
    // Start waits for a profile to tune with.
    view_->EnableControl(autotuneids::Start, !running && !profileFiles_.empty());
    view_->EnableControl(autotuneids::Abort, running);
    view_->EnableControl(autotuneids::Profile, !running);
    view_->EnableControl(autotuneids::Browse, !running);
    for (int id : autotuneids::Tick) view_->EnableControl(id, !running);
    view_->EnableControl(autotuneids::WriteAtEnd, !running);
    // Reads reportPath_, so callers must set or clear the path before calling.
    view_->EnableControl(autotuneids::OpenReport, !running && !reportPath_.empty());
}

// The row is the setting's position in AllSettings(); an id that is not there gives row 0.
int AutotuneDialog::RowOf(const SettingId& id) const
{
    const auto all = autotune::AllSettings();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == id) return static_cast<int>(i);
    }
    return 0;
}

// Moves the plot to the setting now being tuned, even if the user had clicked another row. The
// index counts from 0, so index 2 of 11 reads "3 of 11".
void AutotuneDialog::Started(const SettingId& id, std::size_t index, std::size_t count)
{
    if (!view_) return;
    const int row = RowOf(id);
    view_->SetTableCell(autotuneids::Table, row, autotunecolumns::Status, "tuning");
    view_->ShowTableRow(autotuneids::Table, row);
    if (!aborting_) {
        view_->SetControlText(autotuneids::Status, "Tuning " + autotune::SettingName(id) + " (" +
                                                       std::to_string(index + 1) + " of " + std::to_string(count) +
                                                       ")");
    }
    // Emptied before ShowPlot, which would otherwise draw the old points again.
    plots_[static_cast<std::size_t>(row)] = {};
    ShowPlot(row);
}

// Stored even when another row is on display, so a later click can draw the whole plot. The cell
// shows a running count that Ended replaces.
void AutotuneDialog::Reading(const SettingId& id, int value, double reading)
{
    if (!view_) return;
    const int row = RowOf(id);
    auto& readings = plots_[static_cast<std::size_t>(row)].readings;
    readings.emplace_back(value, reading);
    view_->SetTableCell(autotuneids::Table, row, autotunecolumns::Readings, std::to_string(readings.size()));
    if (plotted_ == row) view_->AddPlotPoint(value, reading);
}

void AutotuneDialog::Ended(const autotune::SettingOutcome& outcome)
{
    if (!view_) return;
    const int row = RowOf(outcome.id);
    // Only one of the two lists belongs to a setting: pot readings for the VCTCXO, power readings
    // for the others.
    const std::size_t used = outcome.id.vctcxo ? outcome.potReadings.size() : outcome.powerReadings.size();
    view_->SetTableCell(autotuneids::Table, row, autotunecolumns::Before, std::to_string(outcome.before));
    view_->SetTableCell(autotuneids::Table, row, autotunecolumns::After, std::to_string(outcome.after));
    view_->SetTableCell(autotuneids::Table, row, autotunecolumns::Measured,
                        outcome.measured ? MeasuredWords(outcome.id, *outcome.measured) : "");
    view_->SetTableCell(autotuneids::Table, row, autotunecolumns::Readings, std::to_string(used));
    view_->SetTableCell(autotuneids::Table, row, autotunecolumns::Status,
                        autotune::SettingEndName(outcome.end) + (outcome.why.empty() ? "" : ": " + outcome.why));
    // The reading taken is the one of the code (or pot) the setting ended
    // on, which need not be the last one read.
    auto& plot = plots_[static_cast<std::size_t>(row)];
    // Without a measured value nothing is marked as taken, and the Measured cell stays blank.
    if (outcome.measured) plot.taken = std::make_pair(outcome.after, *outcome.measured);
    if (plotted_ == row && plot.taken) view_->MarkPlotTaken(plot.taken->first, plot.taken->second);
    ++done_;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
    // Whole percent, rounded down: 3 of 11 settings gives 300 / 11 = 27. The test for zero guards
    // the division.
    view_->SetProgress(autotuneids::Progress, count_ == 0 ? 100 : static_cast<int>(done_ * 100 / count_));
    view_->SetControlText(autotuneids::TimeLeft, TimeLeftWords(done_, count_, elapsed));
}

void AutotuneDialog::TuneEnded(const autotune::AutotuneResult& result, const std::string& reportPath)
{
    if (!view_) return;
    // Stored before SetRunning(false) below, which enables the report button only if there is a
    // path.
    reportPath_ = reportPath;
    // Settings the tune never reached say so.
    const auto all = autotune::AllSettings();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bool ticked = view_->IsChecked(autotuneids::Tick[i]);
        bool ended = false;
        // A ticked setting without an outcome was not finished, so its row would otherwise keep
        // "tuning" or a blank status.
        for (const auto& s : result.settings) ended = ended || s.id == all[i];
        if (ticked && !ended) {
            view_->SetTableCell(autotuneids::Table, static_cast<int>(i), autotunecolumns::Status,
                                result.end == AutotuneEnd::Aborted ? "aborted" : "not tuned");
        }
    }
    // Only a completed tune fills the bar; any other end leaves it at the share of settings that
    // ended.
    if (result.end == AutotuneEnd::Completed) view_->SetProgress(autotuneids::Progress, 100);
    view_->SetControlText(autotuneids::TimeLeft, "");
    view_->SetControlText(autotuneids::Status, AutotuneEndWords(result));
    aborting_ = false;
    // Clearing the running flag is also what releases OnCloseRequest from its wait.
    SetRunning(false);
}

}  // namespace trelvik
