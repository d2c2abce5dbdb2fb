#pragma once
// The main window's logic, without a toolkit: it owns the serial port, the
// reply parser, the job state, the live-adjustment fields and the bound texts
// of the fields, runs every handler, and launches the jobs. It reaches its
// controls only through DlgView, and the window's thread through UiThread, so
// the Qt dialog is a thin view and tests drive it headless.
//
// Threads: handlers run on the window's thread. One JobWorker thread per job
// sends commands and waits for replies; its calls into the view are carried to
// the window's thread and wait there. The serial monitor thread delivers each
// received byte to the window's thread the same way. The window's thread never
// waits for the worker, except when the window closes, and then it keeps
// serving the worker's calls while it waits.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "model/ParameterImage.h"
#include "protocol/Frame.h"
#include "protocol/ManualResetEvent.h"
#include "protocol/ReplyParser.h"
#include "serial/CSerialPort.h"
#include "serial/SerialOwner.h"
#include "ui/ControlIds.h"
#include "ui/DlgView.h"
#include "ui/PowerEditorRows.h"
#include "ui/Texts.h"
#include "ui/UiThread.h"

namespace trelvik {

enum class JobKind : int {
    None = 0,
    Read = 1,
    TransmitToggle = 2,
    Write = 3,
    PowerAdjust = 4,
    FrequencyOffsetAdjust = 6,
    // Not a job a control starts: the window's last word to the radio when it
    // closes while the test transmitter is on.
    TransmitOffOnClose = 100,
};



class CQuorbelDlg : public DlgEvents, public SerialOwner, public ErrorReporter {
public:
    struct Settings {
        CSerialPort::Options port;
        std::string appName = "trelvik";  // caption of boxes that give none
    };

    CQuorbelDlg(DlgView& view, UiThread& ui, ParameterImage& image, Settings settings);
    ~CQuorbelDlg() override;
    CQuorbelDlg(const CQuorbelDlg&) = delete;
    CQuorbelDlg& operator=(const CQuorbelDlg&) = delete;

    // On the window's thread, once the view's controls exist.
    void OnInitDialog();

    // The user closes the window (window's thread). Stops further tries at
    // once, waits for a running job to end while serving its calls, and, when
    // the test transmitter is on, switches it off before returning.
    void OnClose();

    // DlgEvents: notifications by control id, routed to the handlers below.
    void OnClicked(int id) override;
    void OnSetFocus(int id) override;
    void OnKillFocus(int id) override;
    void OnDeltaPos(int id, int delta) override;
    void OnSelChange(int id) override;

    // SerialOwner / ErrorReporter, called on the monitor thread.
    void OnSerialBytes(std::span<const std::uint8_t> bytes, int portNumber, std::stop_token stop) override;
    void ReportError(const PortFailure& failure, std::stop_token stop) override;

    // Button handlers.
    void OnStart();
    void OnPttToggle();
    void OnWrite();

    // The received-byte handler (window's thread).
    void OnReceivedByte(std::uint8_t byte);

    // Window operations, callable from any thread.
    void ShowParameters();
    void DisablePowerEditors();
    void DisableFrequencyEditors();

    // Power editors.
    void OnPowerEditKillFocus(const PowerEditorRow& row);
    void OnPowerSpinDelta(const PowerEditorRow& row, int delta);
    void OnSelectorChange(const PowerEditorRow& row);
    void StartPowerAdjust();
    void TakeRowLive(const PowerEditorRow& row);
    void CountRowAdjustment(const PowerEditorRow& row);

    // Frequency fields; fieldNumber 1..5 bands, 6 VCTCXO.
    bool ValidateFrequency(int fieldNumber, const std::string& fieldText);
    void OnFrequencyKillFocus(int fieldNumber);
    void OnFrequencySetFocus(int band);

    // VCTCXO editors.
    void OnVctcxoSetFocus();
    void OnPotKillFocus();
    void OnPotSpinDelta(int delta);

    // For tests and the shell: is a job (worker thread) running now?
    bool JobRunning() const { return jobRunning.load(); }
    // Blocks a thread other than the window's until no job runs and the last
    // job's post to the window's thread (which starts a waiting live step) is
    // queued; false on time-out.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);
    CSerialPort& SerialPort() { return port; }
    std::array<std::uint8_t, 6> TestChannelBytes() const;
    void SetTestChannelCode(std::uint32_t code);

    // ---- fields (names as the window has always called them) ----
    std::atomic<int> lastReplyCode{0};
    ManualResetEvent replyEvent;
    std::atomic<int> jobKind{0};
    std::atomic<int> pttOn{0};
    std::atomic<int> tuningModeActive{0};
    std::atomic<int> adjustIdle{0};
    std::atomic<std::uint8_t> powerLevel{0};
    std::atomic<std::uint8_t> livePowerCode{0};
    std::atomic<std::uint8_t> liveSelector{0};
    std::atomic<int> lowAdjustCount{0};
    std::atomic<int> highAdjustCount{0};
    // Both 24-bit frequency codes, bytes 0..5 in the low 48 bits (byte 0
    // highest), in one atomic so a job never sends half of an old channel.
    std::atomic<std::uint64_t> testChannel{0};

protected:
    // Device operations, on the worker thread; true when acknowledged.
    bool SwitchTransmitterOn();
    bool SwitchTransmitterOff();
    bool SetUpTestTransmission();
    bool WriteParameters();
    bool LeaveTuningMode();

    // Sends one command with its tries and time-outs from the command table;
    // `payload` is called afresh for every try.
    bool SendAndAwait(Command command, const std::function<std::vector<std::uint8_t>()>& payload);
    bool SendAndAwait(Command command) { return SendAndAwait(command, [] { return std::vector<std::uint8_t>{}; }); }

    // Job launch (window's thread): open the link, check the precondition,
    // start the monitor and the worker, release the worker.
    void LaunchJob(JobKind kind, const std::function<bool()>& precondition = {});
    void JobWorker();
    void RunReadJob();
    void RunTransmitToggleJob();
    void RunWriteJob();
    void RunPowerAdjustJob();
    void RunFrequencyOffsetJob();
    // Job 4 and 6's transmit setup; false when the job must end.
    bool RunTransmitSetup();

    // Window calls from any thread, carried to the window's thread.
    void SetText(int id, const std::string& text);
    std::string GetText(int id);
    void Enable(int id, bool enable);
    void Focus(int id);
    void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon);
    void SetStatus(const std::string& text) { SetText(ids::StatusLine, text); }
    // Runs `fn` on the window's thread, where it may use `view` directly.
    void OnWindowThread(const std::function<void()>& fn);

    // Bound texts: UpdateData(true) reads every bound field, false shows them.
    void UpdateData(bool saveAndValidate);
    std::string& BoundText(int id);

    // Live steps (jobs 4 and 6) launch at once, or, while a job runs, when
    // it ends.
    void QueueOrLaunchLiveStep(JobKind kind);
    void RunPendingLiveStep();

    DlgView& view;
    UiThread& ui;
    ParameterImage& image;
    Settings settings;
    CSerialPort port;
    ReplyParser parser;
    std::vector<std::uint8_t> frameBuffer;
    std::thread workerThread;
    std::atomic<bool> jobRunning{false};
    // A TransmitOn went out without its acknowledgement: the radio may be
    // transmitting although pttOn is clear. Cleared by an acknowledged
    // TransmitOn (pttOn then tells) or TransmitOff.
    std::atomic<bool> transmitterMayBeOn{false};
    std::atomic<bool> closing{false};  // stop further tries at once
    std::atomic<bool> quiet{false};    // show no more message boxes
    bool shuttingDown = false;         // window's thread: no new jobs
    std::shared_ptr<int> aliveToken = std::make_shared<int>(0);
    // Jobs launched and jobs whose end (the worker's last post to the
    // window's thread) is done; equal when nothing is in flight.
    int jobsLaunched = 0;
    int jobsEnded = 0;
    std::mutex idleMutex;
    std::condition_variable idleCv;

    // Live steps that came while a job ran (window's thread only).
    std::vector<JobKind> pendingLiveSteps;

    // Bound texts of the fields, by control id.
    std::array<std::string, 10> powerTexts;  // kPowerEditorRows order
    std::array<std::string, 5> bandFrequencyTexts{"403.000000", "429.975000", "444.975000", "459.975000",
                                                  "469.975000"};
    std::string vctcxoFrequencyText = "469.875000";
    std::string potText = "20";
};

}  // namespace trelvik
