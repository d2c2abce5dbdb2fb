#include "ui/BenchDialog.h"

#include "model/ShownText.h"

#include <cmath>
#include <system_error>
#include <variant>

#include "instruments/Discovery.h"
#include "instruments/Instrument.h"
#include "instruments/Mdns.h"
#include "instruments/Scpi.h"
#include "instruments/Visa.h"
#include "ui/LiveReading.h"
#include "ui/Texts.h"

namespace trelvik {

using namespace instruments;

namespace {

using K = ControlKind;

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

constexpr int kFindTop = 6 + 3 * kGroupPitch;

constexpr std::array<ControlTemplate, 38> MakeBenchControls()
{
    std::array<ControlTemplate, 38> all{};
    std::size_t n = 0;
    for (std::size_t r = 0; r < 3; ++r) {
        for (const ControlTemplate& c : RoleControls(r)) all[n++] = c;
        const int y = 6 + static_cast<int>(r) * kGroupPitch;
        all[n++] = ControlTemplate{.id = benchids::Result[r], .kind = K::Static, .x = 14, .y = y + 50, .w = 312, .h = 18};
    }
    const int y = kFindTop;
    all[n++] = ControlTemplate{.kind = K::GroupBox, .text = "Find instruments", .x = 7, .y = y, .w = 326, .h = 62};
    all[n++] = ControlTemplate{.id = benchids::Find, .kind = K::PushButton, .text = "Fi&nd\u2026", .x = 14, .y = y + 13, .w = 44, .h = 15, .tabStop = true};
    all[n++] = ControlTemplate{.id = benchids::FindStatus, .kind = K::Static, .x = 64, .y = y + 16, .w = 262, .h = 10};
    all[n++] = Text("Found &by the search:", 14, y + 32, 200);
    all[n++] = ControlTemplate{.id = benchids::Found, .kind = K::DropList, .x = 14, .y = y + 42, .w = 212, .h = 120, .tabStop = true};
    all[n++] = Text("&As the:", 230, y + 32, 60);
    all[n++] = ControlTemplate{.id = benchids::UseFor, .kind = K::DropList, .x = 230, .y = y + 42, .w = 62, .h = 60, .tabStop = true};
    all[n++] = ControlTemplate{.id = benchids::Use, .kind = K::PushButton, .text = "Appl&y", .x = 296, .y = y + 41, .w = 30, .h = 15, .tabStop = true};
    const int bottom = y + 66;
    all[n++] = ControlTemplate{.id = benchids::ProfileErrors, .kind = K::Static, .x = 7, .y = bottom, .w = 210, .h = 18};
    all[n++] = ControlTemplate{.id = benchids::Ok, .kind = K::PushButton, .text = "OK", .x = 223, .y = bottom + 2, .w = 52, .h = 15, .tabStop = true};
    all[n++] = ControlTemplate{.id = benchids::Cancel, .kind = K::PushButton, .text = "Cancel", .x = 281, .y = bottom + 2, .w = 52, .h = 15, .tabStop = true};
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
        return "*IDN?: " + (idn.empty() ? Describe(identity) : idn + " (" + Describe(identity) + ")");
    }
    std::string line = "*IDN?: " + idn;
    const InstrumentOutcome setUp = opened.instrument->SetUp(carrierHz);
    if (!std::holds_alternative<Value>(setUp)) return line + "\nSet-up: " + Describe(setUp);
    for (MeasurementKind kind : {MeasurementKind::RfPower, MeasurementKind::FrequencyError, MeasurementKind::Frequency}) {
        if (!profile.measurements.count(kind)) continue;
        const InstrumentOutcome reading = opened.instrument->ReadOnce(kind);
        if (const Value* value = std::get_if<Value>(&reading)) return line + "\nReading: " + Reading(kind, value->number);
        return line + "\nReading: " + Describe(reading);
    }
    return line;
}

}  // namespace

std::string TestInstrument(const BenchInstrument& instrument, const Profile& profile, double carrierHz)
{
    // The instrument's own words, *IDN? first, shown with their control characters escaped.
    return ShownText(TestInstrumentUnshown(instrument, profile, carrierHz), LineBreaks::Kept);
}

std::vector<FoundInstrument> FindBenchInstruments(const ProfileSet& profiles, std::chrono::milliseconds timeout)
{
    std::vector<FoundInstrument> all;
    const auto take = [&](const char* source, const Discovery& discovery, const char* mark) {
        for (const FoundResource& found : discovery.found) {
            FoundInstrument instrument{found.resource + mark, source, {}, {}, {}};
            const ResourceParse parse = ParseResource(instrument.resource, HostPlatform());
            if (!parse.ok) {
                instrument.error = parse.error;
            } else if (OpenResult link = OpenTransport(parse.resource, SerialSettings{}, timeout); !link.transport) {
                instrument.error = link.error;
            } else {
                ScpiPort port(*link.transport);
                const InstrumentOutcome outcome = port.Identify(timeout, instrument.idn);
                if (!std::holds_alternative<Value>(outcome)) {
                    instrument.idn.clear();
                    instrument.error = Describe(outcome);
                }
            }
            for (const Profile* profile : profiles.Matching(instrument.idn)) {
                if (!instrument.idn.empty()) instrument.profileIds.push_back(profile->id);
            }
            all.push_back(std::move(instrument));
        }
    };
    take("VXI-11", DiscoverLan(timeout), "");
    take("mDNS", DiscoverMdns(timeout), "");
    take("USB", ListUsbtmc("/sys"), "");
    // What the VISA found is opened through it.
    Discovery visa = FindVisaResources();
    std::erase_if(visa.found, [](const FoundResource& found) { return found.resource.rfind("ASRL", 0) == 0; });
    take("VISA", visa, "@VISA");
    return all;
}

BenchDialog::BenchDialog(UiThread& ui, BenchDescription bench, ProfileSet profiles, double carrierHz,
                         InstrumentFinder finder)
    : bench_(std::move(bench)), profiles_(std::move(profiles)), carrierHz_(carrierHz), finder_(std::move(finder))
{
    if (!finder_) {
        finder_ = [profiles = profiles_] { return FindBenchInstruments(profiles, std::chrono::milliseconds(1000)); };
    }
    outbox_->ui = &ui;
    for (const Profile& profile : profiles_.profiles) profileIds_.push_back(profile.id);
    // A profile the bench names but no folder holds stays offered, so OK
    // does not drop it unseen.
    for (const BenchInstrument& instrument : bench_.roles) {
        if (!instrument.profileId.empty() && !profiles_.Find(instrument.profileId)) {
            bool listed = false;
            for (const std::string& id : profileIds_) listed = listed || id == instrument.profileId;
            if (!listed) profileIds_.push_back(instrument.profileId);
        }
    }
}

BenchDialog::~BenchDialog()
{
    alive_.reset();
    std::lock_guard lock(outbox_->mutex);
    outbox_->ui = nullptr;
}

void BenchDialog::OnInit(BenchDialogView& view)
{
    view_ = &view;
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
    std::vector<std::string> roles;
    for (std::size_t r = 0; r < kBenchRoles.size(); ++r) roles.push_back(LowerFirst(RoleName(r)));
    view.SetListItems(benchids::UseFor, roles);
    view.SelectListItem(benchids::UseFor, 0);
    view.SetListItems(benchids::Found, {});
    view.EnableControl(benchids::Found, false);
    view.EnableControl(benchids::Use, false);
    view.SetControlText(benchids::FindStatus, "Searches the LAN (VXI-11, mDNS), USB and an installed VISA.");
    view.SetControlFocus(benchids::Resource[0]);
}

void BenchDialog::OnClicked(int id)
{
    if (!view_) return;
    if (id == benchids::Ok) {
        OnOk();
        return;
    }
    if (id == benchids::Cancel) {
        view_->EndDialog(false);
        return;
    }
    if (id == benchids::Find) {
        OnFind();
        return;
    }
    if (id == benchids::Use) {
        OnUse();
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
    view_ = nullptr;
}

bool BenchDialog::ReadRole(std::size_t role, BenchInstrument& instrument)
{
    const std::string lossText = view_->ControlText(benchids::Loss[role]);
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
    instrument.resource = resource;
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
    result_ = bench;
    accepted_ = true;
    view_->EndDialog(true);
}

void BenchDialog::OnTest(std::size_t role)
{
    BenchInstrument instrument;
    if (!ReadRole(role, instrument)) return;
    const Profile* profile = profiles_.Find(instrument.profileId);
    if (!instrument.OnBench() || !profile) {
        view_->ShowMessageBox(instrument.OnBench() ? "Choose the instrument's profile first."
                                                   : "Type the instrument's resource first, e.g. "
                                                     "TCPIP::192.168.1.20::5025::SOCKET.",
                              kBenchDialogCaption, MessageIcon::Information);
        view_->SetControlFocus(instrument.OnBench() ? benchids::Profile[role] : benchids::Resource[role]);
        return;
    }
    view_->EnableControl(benchids::Test[role], false);
    view_->SetControlText(benchids::Result[role], "Testing\u2026");
    const std::weak_ptr<int> alive = alive_;
    auto post = [this, alive, role](std::string line) {
        // On the window's thread: only while the dialog is still there.
        return [this, alive, role, line = std::move(line)] {
            if (!alive.lock() || !view_) return;
            view_->SetControlText(benchids::Result[role], line);
            view_->EnableControl(benchids::Test[role], true);
        };
    };
    try {
        std::thread([outbox = outbox_, post, instrument, profile = *profile, carrierHz = carrierHz_] {
            std::string line = TestInstrument(instrument, profile, carrierHz);
            std::lock_guard lock(outbox->mutex);
            if (outbox->ui) outbox->ui->Post(post(std::move(line)));
        }).detach();
    } catch (const std::system_error&) {
        view_->SetControlText(benchids::Result[role], "No thread to run the test.");
        view_->EnableControl(benchids::Test[role], true);
    }
}

void BenchDialog::OnFind()
{
    view_->EnableControl(benchids::Find, false);
    view_->EnableControl(benchids::Use, false);
    view_->SetControlText(benchids::FindStatus, "Searching\u2026");
    const std::weak_ptr<int> alive = alive_;
    auto post = [this, alive](std::vector<FoundInstrument> found) {
        // On the window's thread: only while the dialog is still there.
        return [this, alive, found = std::move(found)]() mutable {
            if (!alive.lock() || !view_) return;
            OnFound(std::move(found));
        };
    };
    try {
        std::thread([outbox = outbox_, post, finder = finder_] {
            std::vector<FoundInstrument> found;
            try {
                found = finder();
            } catch (const std::exception& error) {
                found.push_back({"", "", "", {}, std::string("The search failed: ") + error.what()});
            }
            std::lock_guard lock(outbox->mutex);
            if (outbox->ui) outbox->ui->Post(post(std::move(found)));
        }).detach();
    } catch (const std::system_error&) {
        view_->SetControlText(benchids::FindStatus, "No thread to run the search.");
        view_->EnableControl(benchids::Find, true);
    }
}

void BenchDialog::OnFound(std::vector<FoundInstrument> found)
{
    std::erase_if(found, [](const FoundInstrument& instrument) {
        return instrument.resource.empty() && !instrument.error.empty();
    });
    found_ = std::move(found);
    std::vector<std::string> items;
    int answered = 0;
    for (const FoundInstrument& instrument : found_) {
        std::string item = instrument.resource + "  (" + instrument.source + ")  ";
        if (instrument.idn.empty()) {
            item += "no answer: " + instrument.error;
        } else {
            ++answered;
            item += instrument.idn;
            std::string names;
            for (const std::string& id : instrument.profileIds) names += (names.empty() ? "" : ", ") + id;
            item += names.empty() ? "  [no profile matches]" : "  [" + names + "]";
        }
        // What an instrument or a responder says is shown escaped, on one line.
        items.push_back(ShownText(item, LineBreaks::Escaped));
    }
    view_->SetListItems(benchids::Found, items);
    if (!items.empty()) view_->SelectListItem(benchids::Found, 0);
    view_->EnableControl(benchids::Found, !items.empty());
    view_->EnableControl(benchids::Use, !items.empty());
    view_->EnableControl(benchids::Find, true);
    view_->SetControlText(benchids::FindStatus,
                          items.empty() ? "Nothing found: type the resource by hand."
                                        : std::to_string(items.size()) + " found, " + std::to_string(answered) +
                                              " answering *IDN?.");
    if (!items.empty()) view_->SetControlFocus(benchids::Found);
}

void BenchDialog::OnUse()
{
    const int chosen = view_->SelectedListItem(benchids::Found);
    const int role = view_->SelectedListItem(benchids::UseFor);
    if (chosen < 0 || chosen >= static_cast<int>(found_.size()) || role < 0 ||
        role >= static_cast<int>(kBenchRoles.size())) {
        return;
    }
    const FoundInstrument& instrument = found_[static_cast<std::size_t>(chosen)];
    const std::size_t r = static_cast<std::size_t>(role);
    view_->SetControlText(benchids::Resource[r], instrument.resource);
    // The first profile whose pattern matches its *IDN? is picked.
    for (const std::string& id : instrument.profileIds) {
        for (std::size_t i = 0; i < profileIds_.size(); ++i) {
            if (profileIds_[i] == id) {
                view_->SelectListItem(benchids::Profile[r], static_cast<int>(i) + 1);
                view_->SetControlText(benchids::Result[r], "");
                view_->SetControlFocus(benchids::Resource[r]);
                return;
            }
        }
    }
    view_->SetControlText(benchids::Result[r], "");
    view_->SetControlFocus(benchids::Profile[r]);
}

}  // namespace trelvik
