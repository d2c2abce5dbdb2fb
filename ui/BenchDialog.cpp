/*
 * Lays out the bench dialog as a table of controls built at compile time, and moves values between
 * those controls and a bench description. Roles are handled by index, and the same index picks the
 * labels, the control ids and the entry in the bench. OnInit fills the view; OK reads all roles
 * into a copy and publishes it only when each one passes. Test reads one role and runs the
 * exchange on a detached thread, whose result comes back through the shared outbox and is dropped
 * once the dialog has gone.
 */
#include "ui/BenchDialog.h"

#include "model/ShownText.h"

#include <cmath>
#include <system_error>
#include <variant>

#include "instruments/Instrument.h"
#include "ui/LiveReading.h"
#include "ui/Texts.h"

namespace trelvik {

using namespace instruments;

namespace {

using K = ControlKind;

// Each group box is 72 high, so this pitch leaves a gap of 6. The groups start at 6, 84 and 162
// and the last ends at 234, just above the bottom row at 238.
constexpr int kGroupPitch = 78;

struct RoleKeys {
    const char* resource;
    const char* profile;
    const char* loss;
    const char* test;
};
// Every access key once in the dialog.
constexpr RoleKeys kKeys[] = {
    {"&Resource:", "&Profile:", "Path &loss (dB):", "&Test"},
    {"Reso&urce:", "Pro&file:", "Path l&oss (dB):", "T&est"},
    {"Resour&ce:", "Prof&ile:", "Path loss (&dB):", "Te&st"},
};
// In the same role order as kKeys and the id arrays, since one index is used for them all.
constexpr const char* kGroupTexts[] = {"Power meter", "Frequency counter", "Test set (power and frequency)"};

constexpr ControlTemplate Text(const char* text, int x, int y, int w)
{
    return {.kind = K::Static, .text = text, .x = x, .y = y, .w = w, .h = 10};
}

// clang-format off
constexpr std::array<ControlTemplate, 8> RoleControls(std::size_t r)
{
    const int y = 6 + static_cast<int>(r) * kGroupPitch;
    return {
        ControlTemplate{.kind = K::GroupBox, .text = kGroupTexts[r], .x = 7, .y = y, .w = 326, .h = 72},
        Text(kKeys[r].resource, 14, y + 15, 54),
        ControlTemplate{.id = benchids::Resource[r], .kind = K::Edit, .x = 72, .y = y + 13, .w = 254, .h = 14, .tabStop = true},
        Text(kKeys[r].profile, 14, y + 33, 54),
        ControlTemplate{.id = benchids::Profile[r], .kind = K::DropList, .x = 72, .y = y + 31, .w = 120, .h = 120, .tabStop = true},
        Text(kKeys[r].loss, 198, y + 33, 58),
        ControlTemplate{.id = benchids::Loss[r], .kind = K::Edit, .x = 258, .y = y + 31, .w = 30, .h = 14, .tabStop = true},
        ControlTemplate{.id = benchids::Test[r], .kind = K::PushButton, .text = kKeys[r].test, .x = 292, .y = y + 30, .w = 34, .h = 16, .tabStop = true},
    };
}

// The size is 3 roles times 9 controls (8 from RoleControls and the result line) plus the 3 of the
// bottom row. As the table is a compile-time constant, one control too many fails the build, but a
// size too large would leave blank entries at the end.
constexpr std::array<ControlTemplate, 30> MakeBenchControls()
{
    std::array<ControlTemplate, 30> all{};
    std::size_t n = 0;
    for (std::size_t r = 0; r < 3; ++r) {
        for (const ControlTemplate& c : RoleControls(r)) all[n++] = c;
        const int y = 6 + static_cast<int>(r) * kGroupPitch;
        all[n++] = ControlTemplate{.id = benchids::Result[r], .kind = K::Static, .x = 14, .y = y + 50, .w = 312, .h = 18};
    }
    all[n++] = ControlTemplate{.id = benchids::ProfileErrors, .kind = K::Static, .x = 7, .y = 238, .w = 210, .h = 18};
    all[n++] = ControlTemplate{.id = benchids::Ok, .kind = K::PushButton, .text = "OK", .x = 223, .y = 240, .w = 52, .h = 15, .tabStop = true};
    all[n++] = ControlTemplate{.id = benchids::Cancel, .kind = K::PushButton, .text = "Cancel", .x = 281, .y = 240, .w = 52, .h = 15, .tabStop = true};
    return all;
}
// clang-format on

constexpr auto kBenchControls = MakeBenchControls();

std::string RoleName(std::size_t role)
{
    return std::string(BenchRoleName(kBenchRoles[role]));
}

std::string LowerFirst(std::string text)
{
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// Fills only the slot of FormatCarrierReading that fits the kind and leaves the other empty. The
// last line takes whatever is neither power nor frequency as a frequency error, so a new kind
// needs a branch of its own above it.
std::string Reading(MeasurementKind kind, double value)
{
    if (kind == MeasurementKind::RfPower) return FormatCarrierReading({value, {}, "", ""}, 0.0);
    if (kind == MeasurementKind::Frequency) return FormatNumber(value, 1, true) + " Hz";
    return FormatCarrierReading({{}, value, "", ""}, 0.0) + " off the carrier";
}

}  // namespace

std::span<const ControlTemplate> BenchDialogControls()
{
    return kBenchControls;
}

namespace {

// Goes stage by stage: parse the resource, open, identify, set up, read. The first failure ends
// the test, and its text is returned after whatever earlier stages had to show, so the user sees
// how far the instrument got.
std::string TestInstrumentUnshown(const BenchInstrument& instrument, const Profile& profile, double carrierHz)
{
    const ResourceParse resource = ParseResource(instrument.resource, HostPlatform());
    if (!resource.ok) return resource.error;
    InstrumentOptions options;
    options.pathLossDb = instrument.pathLossDb;
    OpenedInstrument opened = Instrument::Open(resource.resource, profile, options);
    if (!opened.instrument) return opened.error;
    std::string idn;
    const InstrumentOutcome identity = opened.instrument->Identify(&idn);
    if (!std::holds_alternative<Value>(identity)) {
        // Identify can fail and still leave text in idn; then both the text and the reason are
        // shown.
        return "*IDN?: " + (idn.empty() ? Describe(identity) : idn + " (" + Describe(identity) + ")");
    }
    std::string line = "*IDN?: " + idn;
    const InstrumentOutcome setUp = opened.instrument->SetUp(carrierHz);
    if (!std::holds_alternative<Value>(setUp)) return line + "\nSet-up: " + Describe(setUp);
    // The order is the preference: power, then frequency error, then frequency. Both outcomes of
    // the reading return, so a profile that offers power and frequency is read for power alone,
    // even when that reading fails.
    for (MeasurementKind kind : {MeasurementKind::RfPower, MeasurementKind::FrequencyError, MeasurementKind::Frequency}) {
        if (!profile.measurements.count(kind)) continue;
        const InstrumentOutcome reading = opened.instrument->ReadOnce(kind);
        if (const Value* value = std::get_if<Value>(&reading)) return line + "\nReading: " + Reading(kind, value->number);
        return line + "\nReading: " + Describe(reading);
    }
    // Reached when the profile offers none of the three kinds; the identity alone is then the
    // result.
    return line;
}

}  // namespace

std::string TestInstrument(const BenchInstrument& instrument, const Profile& profile, double carrierHz)
{
    // The instrument's own words, *IDN? first, shown with their control characters escaped.
    return ShownText(TestInstrumentUnshown(instrument, profile, carrierHz), LineBreaks::Kept);
}

// Builds profileIds_, whose order fixes the list positions for the life of the dialog: OnInit and
// ReadRole both turn an index into an id through it.
BenchDialog::BenchDialog(UiThread& ui, BenchDescription bench, ProfileSet profiles, double carrierHz)
    : bench_(std::move(bench)), profiles_(std::move(profiles)), carrierHz_(carrierHz)
{
    outbox_->ui = &ui;
    for (const Profile& profile : profiles_.profiles) profileIds_.push_back(profile.id);
    // A profile the bench names but no folder holds stays offered, so OK
    // does not drop it unseen.
    for (const BenchInstrument& instrument : bench_.roles) {
        if (!instrument.profileId.empty() && !profiles_.Find(instrument.profileId)) {
            // Two roles may name the same missing profile; it is offered once.
            bool listed = false;
            for (const std::string& id : profileIds_) listed = listed || id == instrument.profileId;
            if (!listed) profileIds_.push_back(instrument.profileId);
        }
    }
}

// Closes both ways back for tests under way. Resetting alive_ turns callbacks already posted into
// no-ops, and clearing ui stops new ones. Taking the mutex waits at most for a Post in progress,
// not for a test, because the worker holds it only around that call.
BenchDialog::~BenchDialog()
{
    alive_.reset();
    std::lock_guard lock(outbox_->mutex);
    outbox_->ui = nullptr;
}

void BenchDialog::OnInit(BenchDialogView& view)
{
    view_ = &view;
    // Item 0 is the "no instrument" entry, so the id at position i sits at list index i + 1. The
    // selection below and ReadRole both count on this shift.
    std::vector<std::string> items{kNoProfile};
    for (const std::string& id : profileIds_) {
        const Profile* profile = profiles_.Find(id);
        items.push_back(profile ? profile->name + " (" + id + ")" : id + " (not found)");
    }
    for (std::size_t r = 0; r < kBenchRoles.size(); ++r) {
        const BenchInstrument& instrument = bench_.roles[r];
        view.SetControlText(benchids::Resource[r], instrument.resource);
        view.SetControlText(benchids::Loss[r], FormatPathLoss(instrument.pathLossDb));
        view.SetListItems(benchids::Profile[r], items);
        int selected = 0;
        for (std::size_t i = 0; i < profileIds_.size(); ++i) {
            if (profileIds_[i] == instrument.profileId) selected = static_cast<int>(i) + 1;
        }
        view.SelectListItem(benchids::Profile[r], selected);
        view.SetControlText(benchids::Result[r], "");
    }
    std::string errors;
    for (const std::string& error : profiles_.errors) errors += (errors.empty() ? "" : "\n") + error;
    view.SetControlText(benchids::ProfileErrors, errors.empty() ? "" : ShownText("Not read: " + errors, LineBreaks::Kept));
    view.SetControlFocus(benchids::Resource[0]);
}

void BenchDialog::OnClicked(int id)
{
    // After OnDestroy there is no view to act on, so late clicks are ignored.
    if (!view_) return;
    if (id == benchids::Ok) {
        OnOk();
        return;
    }
    if (id == benchids::Cancel) {
        // result_ and accepted_ stay untouched, so the caller sees a dialog that was not accepted.
        view_->EndDialog(false);
        return;
    }
    for (std::size_t r = 0; r < benchids::Test.size(); ++r) {
        if (benchids::Test[r] == id) OnTest(r);
    }
}

void BenchDialog::OnDestroy()
{
    // Tests under way finish on their own; their results go nowhere.
    alive_.reset();
    // OnInit does not make alive_ anew, so one object serves one showing: results of tests started
    // after this would be dropped.
    view_ = nullptr;
}

bool BenchDialog::ReadRole(std::size_t role, BenchInstrument& instrument)
{
    const std::string lossText = view_->ControlText(benchids::Loss[role]);
    // Checked before anything is written, so on a bad loss the caller's instrument is left as it
    // was.
    const auto loss = ParsePathLoss(lossText);
    if (!loss) {
        view_->ShowMessageBox("The path loss of the " + LowerFirst(RoleName(role)) + ", \"" + lossText +
                                  "\", is no number of dB.\r\n\r\nType the loss between the radio and the "
                                  "instrument as a number of 0 or more, with a decimal point (e.g. 30 or 20.5).",
                              kBenchDialogCaption, MessageIcon::Exclamation);
        view_->SetControlFocus(benchids::Loss[role]);
        return false;
    }
    instrument.pathLossDb = *loss;
    std::string resource = view_->ControlText(benchids::Resource[role]);
    while (!resource.empty() && (resource.back() == ' ' || resource.back() == '\t')) resource.pop_back();
    while (!resource.empty() && (resource.front() == ' ' || resource.front() == '\t')) resource.erase(0, 1);
    // Blanks at either end are gone by now, so a field holding only blanks gives an empty
    // resource.
    instrument.resource = resource;
    // Index 2 gives profileIds_[1]. Index 0, no selection or an index past the end gives an empty
    // id.
    const int selected = view_->SelectedListItem(benchids::Profile[role]);
    instrument.profileId =
        selected >= 1 && selected <= static_cast<int>(profileIds_.size()) ? profileIds_[static_cast<std::size_t>(selected) - 1] : "";
    return true;
}

void BenchDialog::OnOk()
{
    // What the dialog does not show (the bench's mode, station and the
    // instruments' calibration dates) is kept as it was.
    BenchDescription bench = bench_;
    for (std::size_t r = 0; r < kBenchRoles.size(); ++r) {
        // Writes into the local copy; when a later role fails, what was read from earlier ones is
        // discarded and the dialog stays open.
        if (!ReadRole(r, bench.roles[r])) return;
        const BenchInstrument& instrument = bench.roles[r];
        if (instrument.OnBench() && instrument.profileId.empty()) {
            view_->ShowMessageBox("Choose a profile for the " + LowerFirst(RoleName(r)) +
                                      ", or clear its resource to leave it off the bench.",
                                  kBenchDialogCaption, MessageIcon::Exclamation);
            view_->SetControlFocus(benchids::Profile[r]);
            return;
        }
    }
    // Set before EndDialog, because the caller looks at both as soon as the modal loop returns.
    result_ = bench;
    accepted_ = true;
    view_->EndDialog(true);
}

// Tests what the fields hold now, not the stored bench, so an instrument can be tried before OK.
void BenchDialog::OnTest(std::size_t role)
{
    BenchInstrument instrument;
    if (!ReadRole(role, instrument)) return;
    const Profile* profile = profiles_.Find(instrument.profileId);
    // A listed profile marked "(not found)" also ends here, as Find gives null for it.
    if (!instrument.OnBench() || !profile) {
        view_->ShowMessageBox(instrument.OnBench() ? "Choose the instrument's profile first."
                                                   : "Type the instrument's resource first, e.g. "
                                                     "TCPIP::192.168.1.20::5025::SOCKET.",
                              kBenchDialogCaption, MessageIcon::Information);
        view_->SetControlFocus(instrument.OnBench() ? benchids::Profile[role] : benchids::Resource[role]);
        return;
    }
    // Keeps a role to one test at a time; the other roles' buttons stay usable, so tests of
    // different roles can overlap.
    view_->EnableControl(benchids::Test[role], false);
    view_->SetControlText(benchids::Result[role], "Testing\u2026");
    const std::weak_ptr<int> alive = alive_;
    // Works in two steps: the outer call, made on the worker, only packs the line into a closure
    // and copies the dialog pointer without using it. The closure does the work later, on the
    // window's thread.
    auto post = [this, alive, role](std::string line) {
        // On the window's thread: only while the dialog is still there.
        return [this, alive, role, line = std::move(line)] {
            // alive must be asked first: once the dialog is destroyed, reading view_ would itself
            // touch freed memory.
            if (!alive.lock() || !view_) return;
            view_->SetControlText(benchids::Result[role], line);
            view_->EnableControl(benchids::Test[role], true);
        };
    };
    try {
        // Everything is captured by value, the profile included, since the thread can outlive the
        // dialog and its profiles_. The shared outbox keeps the mutex in existence for as long as
        // a worker needs it.
        std::thread([outbox = outbox_, post, instrument, profile = *profile, carrierHz = carrierHz_] {
            std::string line = TestInstrument(instrument, profile, carrierHz);
            // Locked only after the slow test is done. Holding it across the check and the Post
            // keeps the destructor from closing the outbox between the two.
            std::lock_guard lock(outbox->mutex);
            if (outbox->ui) outbox->ui->Post(post(std::move(line)));
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread no result will ever be posted, so the line and the button are put right
        // here; otherwise the role would stay at "Testing" with its button disabled.
        view_->SetControlText(benchids::Result[role], "No thread to run the test.");
        view_->EnableControl(benchids::Test[role], true);
    }
}

}  // namespace trelvik
