#pragma once
// Tools > Bench instruments: the dialog's logic without a toolkit. Per role
// (power meter, frequency counter, test set) a resource name, a profile and
// the path loss; a Test button that opens the instrument and shows its
// *IDN? and one reading; Find... that runs the searches and lists what they
// found, with the profiles that match, to apply to a role (the resource
// fields still take one typed by hand); OK keeps the bench, Cancel drops it. The views
// (Qt, Win32, the tests' recording one) lay the dialog out from
// BenchDialogControls() and reach the logic by control id, as the main
// window's views do.
//
// A test or a search runs on a thread of its own, never on the window's: an instrument
// that does not answer takes its time-outs there, and its result is carried
// back to the window's thread. Results of tests still under way when the
// dialog closes are dropped, and nobody waits for those tests.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "instruments/Profile.h"
#include "storage/BenchDescription.h"
#include "ui/DialogTemplate.h"
#include "ui/DlgView.h"
#include "ui/UiThread.h"

namespace trelvik {

namespace benchids {
// The dialog's buttons use the system's ids, so Enter and Escape are
// theirs on every platform.
inline constexpr int Ok = 1;
inline constexpr int Cancel = 2;
// Per role, in kBenchRoles order.
inline constexpr std::array<int, 3> Resource = {1101, 1111, 1121};
inline constexpr std::array<int, 3> Profile = {1102, 1112, 1122};
inline constexpr std::array<int, 3> Loss = {1103, 1113, 1123};
inline constexpr std::array<int, 3> Test = {1104, 1114, 1124};
inline constexpr std::array<int, 3> Result = {1105, 1115, 1125};
// The profiles that could not be read, if any.
inline constexpr int ProfileErrors = 1130;
// Find...: the searches, what they found, the role to use it for.
inline constexpr int Find = 1140;
inline constexpr int Found = 1141;
inline constexpr int UseFor = 1142;
inline constexpr int Use = 1143;
inline constexpr int FindStatus = 1144;
}  // namespace benchids

inline constexpr int kBenchDialogWidthDu = 340;
inline constexpr int kBenchDialogHeightDu = 326;
inline constexpr const char* kBenchDialogCaption = "Bench instruments";

// In template order, which is the tab order; labels carry their access key
// ('&') for the control that follows them.
std::span<const ControlTemplate> BenchDialogControls();
// The profile list's first item: the role has no instrument.
inline constexpr const char* kNoProfile = "(none)";

// What the dialog's views implement, on the window's thread.
class BenchDialogView {
public:
    virtual ~BenchDialogView() = default;
    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual std::string ControlText(int id) const = 0;
    virtual void EnableControl(int id, bool enable) = 0;
    virtual void SetListItems(int id, const std::vector<std::string>& items) = 0;
    virtual void SelectListItem(int id, int index) = 0;
    virtual int SelectedListItem(int id) const = 0;
    virtual void SetControlFocus(int id) = 0;
    // A modal box over the dialog.
    virtual void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
    // Ends the dialog's modal loop.
    virtual void EndDialog(bool accepted) = 0;
};

// An instrument a search found, asked for its *IDN?.
struct FoundInstrument {
    std::string resource;  // what to open it with
    std::string source;    // "VXI-11", "mDNS", "VISA", "USB"
    std::string idn;       // empty when it did not answer
    std::vector<std::string> profileIds;  // the profiles whose pattern matches the *IDN?
    std::string error;     // why it did not answer
};
// The searches Find... runs, on a thread of their own.
using InstrumentFinder = std::function<std::vector<FoundInstrument>()>;

// The LAN's VXI-11 broadcast, the LXI services announced over mDNS, the USB
// instruments and what an installed VISA finds, each asked for *IDN? within
// `timeout` and matched against the profiles. Serial ports are never asked.
std::vector<FoundInstrument> FindBenchInstruments(const instruments::ProfileSet& profiles,
                                                  std::chrono::milliseconds timeout);

class BenchDialog {
public:
    // `carrierHz`: what the instruments are set up for when tested (the
    // window's test channel). `finder`: the searches of Find... (by default
    // FindBenchInstruments over these profiles).
    BenchDialog(UiThread& ui, BenchDescription bench, instruments::ProfileSet profiles, double carrierHz,
                InstrumentFinder finder = {});
    // Tests under way end on their own (their exchanges are bounded by
    // time-outs); their results go nowhere.
    ~BenchDialog();
    BenchDialog(const BenchDialog&) = delete;
    BenchDialog& operator=(const BenchDialog&) = delete;

    // Window's thread, from the view.
    void OnInit(BenchDialogView& view);
    void OnClicked(int id);
    // The view goes (closed by its title bar: as Cancel).
    void OnDestroy();

    bool Accepted() const { return accepted_; }
    // The bench as OK left it.
    const BenchDescription& Result() const { return result_; }

    // The profile ids the lists offer, after kNoProfile.
    const std::vector<std::string>& ProfileIds() const { return profileIds_; }

private:
    void OnOk();
    void OnTest(std::size_t role);
    void OnFind();
    void OnFound(std::vector<FoundInstrument> found);
    void OnUse();
    // The role's entries as the view shows them; false, after a box and with
    // the focus on the field at fault, when the loss is no number >= 0.
    bool ReadRole(std::size_t role, BenchInstrument& instrument);

    BenchDescription bench_;
    instruments::ProfileSet profiles_;
    double carrierHz_;
    std::vector<std::string> profileIds_;
    InstrumentFinder finder_;
    std::vector<FoundInstrument> found_;
    BenchDialogView* view_ = nullptr;
    bool accepted_ = false;
    BenchDescription result_;
    // Posts from the tests' threads run only while this lives.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // The tests' way back to the window's thread, closed when this goes:
    // a test still under way then ends on its own and reaches nothing.
    struct Outbox {
        std::mutex mutex;
        UiThread* ui = nullptr;  // null: closed
    };
    std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
};

// One test of an instrument, as the dialog runs it (its own thread): opens
// it, asks *IDN?, sets it up for the carrier and takes one reading of the
// first measurement its profile offers. The line shown under the role.
std::string TestInstrument(const BenchInstrument& instrument, const instruments::Profile& profile, double carrierHz);

}  // namespace trelvik
