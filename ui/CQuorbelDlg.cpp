#include "ui/CQuorbelDlg.h"
#include "model/TestChannel.h"

#include <cstdio>
#include <ctime>

#include "storage/BackupStore.h"
#include "storage/Preferences.h"
#include "words/PortMessages.h"

namespace trelvik {

namespace {

template <typename Pred>
const PowerEditorRow* FindRow(Pred pred)
{
    for (const auto& row : kPowerEditorRows) {
        if (pred(row)) return &row;
    }
    return nullptr;
}

// The test channel the window starts with.
constexpr std::uint32_t kStartTestChannelCode = TestChannel::FromMhz(469.875).Code();

}  // namespace

const PowerEditorRow* FindPowerRowByField(int id)
{
    return FindRow([id](const PowerEditorRow& r) { return r.field == id; });
}
const PowerEditorRow* FindPowerRowBySpin(int id)
{
    return FindRow([id](const PowerEditorRow& r) { return r.spin == id; });
}
const PowerEditorRow* FindPowerRowByList(int id)
{
    return FindRow([id](const PowerEditorRow& r) { return r.list == id; });
}

CQuorbelDlg::CQuorbelDlg(DlgView& dlgView, UiThread& uiThread, ParameterImage& parameterImage, Settings dlgSettings)
    : view(dlgView),
      ui(uiThread),
      image(parameterImage),
      settings(std::move(dlgSettings)),
      transcript(std::make_unique<Transcript>(settings.transcriptDirectory, settings.trace)),
      frameTranscript(*transcript),
      session(parameterImage, settings),
      live(parameterImage, session.pttOn),
      runner(session, *this),
      records(std::make_unique<WindowRecords>(settings.ledgerFile))
{
    session.SetEvents(this);
    radioSerial = settings.radioSerial;
    radioSerialForFiles = radioSerial.empty() ? std::string() : records::SerialFileName(radioSerial);
    MakeBench();
    // Frames are copied for the transcript only when it keeps them.
    if (transcript->Keeps()) session.SetFrameObserver(&frameTranscript);
    // A transcript lost to a full disk is said once, on the terminal and in
    // a box, whichever thread's line found it out.
    transcript->OnFailure([this](const std::string& words) {
        Log(words);
        PostToWindow([this, words] {
            if (!quiet) view.ShowMessageBox(words, text::Caption, MessageIcon::Exclamation);
        });
    });
    transcript->Line("note", settings.appName + " " + kVersion +
                                 (settings.simulatedRadio ? ", the simulated radio" : "") +
                                 (settings.port.fixedPath.empty() ? "" : ", port " + settings.port.fixedPath));
}

CQuorbelDlg::~CQuorbelDlg()
{
    // The shell calls OnClose first; this guards a window torn down without
    // it: stop the tries at once and wait for the worker, serving its calls
    // when this is the window's thread.
    aliveToken.reset();
    closing = true;
    quiet = true;
    runner.Stop();
    if (ui.IsCurrent()) ui.ServeUntil([this] { return !runner.Running(); });
    runner.Shutdown();
    session.Link().Close();
    // The worker, which hands the bench its steps, is gone: the readings
    // end, their lines dropped with the window.
    bench.reset();
    StopReadingLog();
}

void CQuorbelDlg::OnInitDialog()
{
    UpdateData(false);
    ShowParameters();
    live.Start(kStartTestChannelCode);

    // The menu bar: Save and Load wait for a read.
    if (!settings.preferencesFile.empty()) {
        verifyAfterWrite = LoadPreferences(settings.preferencesFile).verifyAfterWrite;
    }
    OnWindowThread([this] {
        view.EnableControl(ids::MenuSaveBlockAs, false);
        view.EnableControl(ids::MenuLoadBlock, false);
        view.EnableControl(ids::MenuOpenBackups, !settings.backupDirectory.empty());
        view.EnableControl(ids::MenuOpenReports, !settings.reportDirectory.empty());
        view.EnableControl(ids::MenuShowTranscript, !transcript->Path().empty());
        view.CheckMenuItem(ids::MenuVerifyAfterWrite, verifyAfterWrite);
    });
    StartLineSync();
}

// ---- notifications ----

void CQuorbelDlg::OnClicked(int id)
{
    if (shuttingDown) return;
    switch (id) {
    case ids::Start: OnStart(); break;
    case ids::PttToggle: OnPttToggle(); break;
    case ids::Write: OnWrite(); break;
    default: OnMenuCommand(id); break;
    }
}

void CQuorbelDlg::OnSetFocus(int id)
{
    if (shuttingDown) return;
    for (int band = 0; band < static_cast<int>(kBands); ++band) {
        if (ids::BandFrequency[static_cast<std::size_t>(band)] == id) {
            OnFrequencySetFocus(band);
            return;
        }
    }
    if (id == ids::VctcxoFrequency) OnVctcxoSetFocus();
}

void CQuorbelDlg::OnKillFocus(int id)
{
    if (shuttingDown) return;
    for (std::size_t i = 0; i < ids::FrequencyField.size(); ++i) {
        if (ids::FrequencyField[i] == id) {
            OnFrequencyKillFocus(static_cast<int>(i) + 1);
            return;
        }
    }
    if (id == ids::Pot) {
        OnPotKillFocus();
    } else if (const PowerEditorRow* row = FindPowerRowByField(id)) {
        OnPowerEditKillFocus(*row);
    }
}

void CQuorbelDlg::OnDeltaPos(int id, int delta)
{
    if (shuttingDown) return;
    if (id == ids::PotSpin) {
        OnPotSpinDelta(delta);
    } else if (const PowerEditorRow* row = FindPowerRowBySpin(id)) {
        OnPowerSpinDelta(*row, delta);
    }
}

void CQuorbelDlg::OnSelChange(int id)
{
    if (shuttingDown) return;
    if (const PowerEditorRow* row = FindPowerRowByList(id)) OnSelectorChange(*row);
}

// ---- what the link and the jobs report ----

void CQuorbelDlg::OnRefused(std::uint16_t /*code*/)
{
    // Whatever job runs, PTT Toggle and WRITE are disabled at once; only a
    // later step of a job enables them again. Queued before the job hears of
    // the refusal, so nothing the job does next comes before it.
    PostToWindow([this] {
        view.EnableControl(ids::PttToggle, false);
        view.EnableControl(ids::Write, false);
    });
}

void CQuorbelDlg::OnPortFailure(const PortFailure& failure, std::stop_token stop)
{
    const std::string shown = PortFailureText(failure);
    ui.Invoke(
        [this, &shown] {
            // The radio's line is gone: the next READ may find another radio.
            radioSerial.clear();
            view.SetCaption(text::WindowCaption);
            ShowBox(shown, text::PortErrorCaption, MessageIcon::Stop);
        },
        stop);
}

// ---- window operations ----

void CQuorbelDlg::SetText(int id, const std::string& controlText)
{
    ui.Invoke([&] { view.SetControlText(id, controlText); });
}

std::string CQuorbelDlg::GetText(int id)
{
    std::string result;
    ui.Invoke([&] { result = view.ControlText(id); });
    return result;
}

void CQuorbelDlg::Enable(int id, bool enable)
{
    ui.Invoke([&] { view.EnableControl(id, enable); });
}

void CQuorbelDlg::Focus(int id)
{
    ui.Invoke([&] { view.SetControlFocus(id); });
}

void CQuorbelDlg::MessageBox(const std::string& messageText, const std::string& caption, MessageIcon icon)
{
    // A job stopped by the closing window ends quietly.
    if (closing || quiet) return;
    ui.Invoke([&] { ShowBox(messageText, caption, icon); });
}

void CQuorbelDlg::OnWindowThread(const std::function<void()>& fn)
{
    ui.Invoke(fn);
}

void CQuorbelDlg::PostToWindow(std::function<void()> fn)
{
    ui.Post([alive = this->alive, fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

void CQuorbelDlg::ShowText(int id, std::string controlText)
{
    PostToWindow([this, id, controlText = std::move(controlText)] { view.SetControlText(id, controlText); });
}

// A box may be missed by a user who started the tool from a terminal or over
// SSH and looks there; its text goes to the terminal as well.
void CQuorbelDlg::ShowBox(const std::string& messageText, const std::string& caption, MessageIcon icon)
{
    LogAndTranscribe("box", caption + ": " + messageText);
    view.ShowMessageBox(messageText, caption, icon);
}

// With --trace the transcript is echoed to standard error, where the log
// goes too: the line is printed there once, as the transcript's.
void CQuorbelDlg::LogAndTranscribe(std::string_view kind, const std::string& line)
{
    if (settings.log || settings.trace != stderr) Log(line);
    transcript->Line(kind, line);
}

void CQuorbelDlg::Log(const std::string& line)
{
    const std::string stamped = TimeStamped(settings.appName + ": " + line, std::chrono::system_clock::now());
    if (settings.log) {
        settings.log(stamped);
    } else {
        std::fprintf(stderr, "%s\n", stamped.c_str());
        std::fflush(stderr);
    }
}

std::string TimeStamped(const std::string& line, std::chrono::system_clock::time_point at)
{
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
    const std::tm local = LocalTime(at);
    char stamp[48];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(stamp + length, sizeof stamp - length, ".%03d ", static_cast<int>(millis));
    std::string result = stamp;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') continue;
        result += line[i];
    }
    return result;
}

// The window operations below make all their changes in one call on the
// window's thread: from the worker each call is a round trip, and a job's
// end should not wait for dozens of them.
void CQuorbelDlg::ShowParameters()
{
    OnWindowThread([this] {
        for (const auto& row : kPowerEditorRows) {
            view.SetControlText(row.field, FormatPowerVolts(image.Get(row.codeByte)));
        }
        view.SetControlText(ids::Pot, std::to_string(image.Get(ParameterImage::kPot)));
        // The low-power lists of F1..F5, then the high-power ones.
        for (const auto& row : kPowerEditorRows) {
            const std::uint8_t selector = image.Get(row.selectorByte);
            view.SelectListItem(row.list, row.high ? HighSelector(selector) : LowSelector(selector));
        }
    });
}

void CQuorbelDlg::DisablePowerEditors()
{
    OnWindowThread([this] {
        for (std::size_t band = 0; band < kBands; ++band) {
            view.EnableControl(ids::LowPowerField[band], false);
            view.EnableControl(ids::HighPowerField[band], false);
            view.EnableControl(ids::LowPowerSpin[band], false);
            view.EnableControl(ids::HighPowerSpin[band], false);
            view.EnableControl(ids::LowPowerList[band], false);
            view.EnableControl(ids::HighPowerList[band], false);
        }
        view.EnableControl(ids::Pot, false);
        view.EnableControl(ids::PotSpin, false);
    });
}

void CQuorbelDlg::DisableFrequencyEditors()
{
    OnWindowThread([this] {
        for (int id : ids::FrequencyField) view.EnableControl(id, false);
    });
}

std::string& CQuorbelDlg::BoundText(int id)
{
    for (std::size_t i = 0; i < kPowerEditorRows.size(); ++i) {
        if (kPowerEditorRows[i].field == id) return powerTexts[i];
    }
    for (std::size_t band = 0; band < kBands; ++band) {
        if (ids::BandFrequency[band] == id) return bandFrequencyTexts[band];
    }
    if (id == ids::VctcxoFrequency) return vctcxoFrequencyText;
    return potText;
}

void CQuorbelDlg::UpdateData(bool saveAndValidate)
{
    // Bound fields in the order of the window's data exchange.
    std::vector<int> bound;
    for (int id : ids::LowPowerField) bound.push_back(id);
    for (int id : ids::HighPowerField) bound.push_back(id);
    for (int id : ids::BandFrequency) bound.push_back(id);
    bound.push_back(ids::VctcxoFrequency);
    bound.push_back(ids::Pot);
    for (int id : bound) {
        std::string& bt = BoundText(id);
        if (saveAndValidate) {
            bt = GetText(id);
        } else {
            SetText(id, bt);
        }
    }
}

}  // namespace trelvik
