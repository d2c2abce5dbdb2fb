#pragma once
// The main window's logic, without a toolkit: the bound texts of the fields,
// the editors' live-adjustment fields, every handler, the launch of the jobs
// and the words and control states each job's outcome brings. The radio
// itself is behind a RadioSession (link, parser, exchange) and the jobs of
// jobs/, which know nothing of this window. It reaches its controls only
// through DlgView, and the window's thread through UiThread, so the Qt dialog
// is a thin view and tests drive it headless.
//
// Threads: handlers run on the window's thread. The JobRunner's worker
// thread runs the jobs, one at a time; what a job reports, and the window's
// response to its outcome, are carried to the window's thread and wait there.
// The window's thread never waits for the worker, except when the window
// closes, and then it keeps serving the worker's calls while it waits.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jobs/JobRunner.h"
#include "jobs/Jobs.h"
#include "jobs/LiveState.h"
#include "jobs/RadioSession.h"
#include "model/ParameterImage.h"
#include "records/BackgroundSync.h"
#include "storage/Transcript.h"
#include "ui/AutotuneDialog.h"
#include "ui/Bench.h"
#include "ui/ReadingLogFile.h"
#include "ui/ControlIds.h"
#include "ui/DlgView.h"
#include "ui/HistoryDialog.h"
#include "ui/PowerEditorRows.h"
#include "ui/Texts.h"
#include "ui/UiThread.h"
#include "ui/WindowRecords.h"
#include "words/FrameTranscript.h"

namespace trelvik {

// "2025-06-24 14:03:07.512 " and the line, with "\r\n" as "\n": how a line
// for the terminal starts.
std::string TimeStamped(const std::string& line, std::chrono::system_clock::time_point at);

class CQuorbelDlg : public DlgEvents,
                    private LinkEvents,
                    private JobReport,
                    private JobRunner::Client,
                    private AutotuneHost,
                    private HistoryHost {
public:
    struct Settings : RadioSession::Settings {
        std::string appName = "trelvik";  // caption of boxes that give none
        // Where each line for a terminal goes (every message box's text and
        // the radio lock's notes), already time-stamped; null: standard error.
        std::function<void(const std::string&)> log;
        // What the window keeps on disk; an empty path keeps nothing there
        // (tests). Every block read is backed up in backupDirectory; the
        // session's transcript is a new file in transcriptDirectory; the
        // user's choices (verify after write) are remembered in
        // preferencesFile.
        std::filesystem::path backupDirectory;
        std::filesystem::path transcriptDirectory;
        std::filesystem::path preferencesFile;
        // Every transcript line is also written here (--trace); null: nowhere.
        std::FILE* trace = nullptr;
        // The radio is the simulated one (--demo): the About box says so.
        bool simulatedRadio = false;
        // The bench instruments: where their description is kept (empty:
        // nowhere, no bench) and the folders their profiles are read from.
        std::filesystem::path benchFile;
        std::vector<std::filesystem::path> instrumentProfileFolders;
        // Tools > Auto-tune: the folders its tuning profiles are offered
        // from (the shipped one, the user's), and where its reports are kept
        // (empty: none is kept).
        std::vector<std::filesystem::path> tuningProfileFolders;
        std::filesystem::path reportDirectory;
        // The radio's ledger (records.sqlite); empty: no records are kept,
        // READ asks for no serial and nothing is sent to the line's server
        // (the bench file's records.server, fed in the background).
        std::filesystem::path ledgerFile;
        // The serial of the first radio, given before the window opened
        // (the simulated radio's); empty: READ asks for it.
        std::string radioSerial;
    };

    CQuorbelDlg(DlgView& view, UiThread& ui, ParameterImage& image, Settings settings);
    ~CQuorbelDlg() override;
    CQuorbelDlg(const CQuorbelDlg&) = delete;
    CQuorbelDlg& operator=(const CQuorbelDlg&) = delete;

    // On the window's thread, once the view's controls exist.
    void OnInitDialog();

    // The user closes the window (window's thread). Stops further tries at
    // once, waits for a running job to end while serving its calls, and, when
    // the test transmitter is or may be on, switches it off before returning.
    // When the radio does not confirm the switch-off, a box says so and
    // offers to try again or to close anyway. Returns true when the
    // transmitter is known to be off.
    bool OnClose();

    // The program ends another way (a signal, a lost display, exit): the same
    // switch-off, without asking anyone. Also after OnClose, or while it is
    // still under way on the window's thread (exit() called from inside it);
    // returns true when the transmitter is known to be off.
    bool CloseForExit();

    // The test transmitter is on, or a TransmitOn went out unanswered.
    bool TransmitterMayBeOn() const { return session.TransmitterMayBeOn(); }

    // DlgEvents: notifications by control id, routed to the handlers below.
    void OnClicked(int id) override;
    void OnSetFocus(int id) override;
    void OnKillFocus(int id) override;
    void OnDeltaPos(int id, int delta) override;
    void OnSelChange(int id) override;

    // Button handlers.
    void OnStart();
    void OnPttToggle();
    void OnWrite();

    // The menu bar (window's thread). A command that needs a file asks the
    // view for its path, then runs the handler below with it.
    void OnMenuCommand(int id);
    // Writes the block the editors show (after a read; while a write runs,
    // the block it writes) to path, replacing the file. False, after a box
    // that says why, when it cannot.
    bool OnSaveBlockAs(const std::string& path);
    // In tuning mode: loads the block of a block file into the image and the
    // editors; nothing goes to the radio until WRITE. A file that cannot be
    // read or is no valid block file is refused with a box that says why,
    // and nothing changes.
    bool OnLoadBlock(const std::string& path);
    // Verify after write: WRITE reads the block back before ExitTuningMode.
    // Remembered in the preferences file.
    void SetVerifyAfterWrite(bool on);
    bool VerifyAfterWrite() const { return verifyAfterWrite.load(); }
    // File > Open backups folder, Open reports folder: made when missing.
    void OnOpenFolder(const std::filesystem::path& folder);
    void OnShowTranscript();
    void OnAbout();
    // Tools > Bench instruments: the dialog, and the bench it leaves.
    void OnBenchInstruments();
    // Tools > Auto-tune: the dialog over the tuning profiles of the
    // settings' folders; the tune runs as a job (ui/AutotuneHooks.cpp).
    void OnAutotune();
    // Tools > Log live reading to CSV: asks for a file and logs each live
    // reading to it as a CSV row (ui/ReadingLogFile.h), until chosen again
    // or the window closes; the item is checked meanwhile.
    void OnLogReading();
    // Starts the log in `path` (the chooser's answer); false after a box
    // that says why it cannot.
    bool StartReadingLog(const std::string& path);
    void StopReadingLog();
    bool LoggingReadings() const { return readingLog && readingLog->Logging(); }
    // The session's transcript file; empty when none is kept.
    std::filesystem::path TranscriptPath() const { return transcript->Path(); }
    // File > History…: the connected radio's records (ui/RecordHooks.cpp).
    void OnHistory();
    // The serial of the radio connected now (window's thread): empty until
    // a READ has asked for it, and again once the radio's line was lost.
    const std::string& RadioSerial() const { return radioSerial; }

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

    // Frequency fields; fieldNumber 1..5 bands, 6 VCTCXO.
    bool ValidateFrequency(int fieldNumber, const std::string& fieldText);
    void OnFrequencyKillFocus(int fieldNumber);
    void OnFrequencySetFocus(int band);

    // VCTCXO editors.
    void OnVctcxoSetFocus();
    void OnPotKillFocus();
    void OnPotSpinDelta(int delta);

    // For tests and the shell: is a job (worker thread) running now?
    bool JobRunning() const { return runner.Running(); }
    // Blocks a thread other than the window's until no job runs and the last
    // job's post to the window's thread (which starts a waiting live step) is
    // queued; false on time-out.
    bool WaitUntilIdle(std::chrono::milliseconds timeout) { return runner.WaitUntilIdle(timeout); }
    // When the last job's worker was done with it (link closed, the window
    // told): where a benchmark stops its clock.
    std::chrono::steady_clock::time_point LastJobEnd() { return runner.LastJobEnd(); }
    SerialLink& SerialPort() { return session.Link(); }
    RadioSession& Session() { return session; }
    // The live values the editors change and the live steps send; tests read
    // them through LiveState::Snapshot().
    LiveState& Live() { return live; }
    const LiveState& Live() const { return live; }

protected:
    DlgView& view;
    UiThread& ui;
    ParameterImage& image;
    Settings settings;
    // The session's transcript and the frames that go there; they outlive
    // the session, whose threads report to them.
    std::unique_ptr<Transcript> transcript;
    FrameTranscript frameTranscript;
    RadioSession session;
    // The block being edited, the test channel, the transmitter's record and
    // the power step's values: what the live jobs read at every try.
    LiveState live;
    // One job at a time on its worker thread; the window only launches.
    JobRunner runner;
    // The live readings' CSV log; made before the bench, whose reader
    // writes to it, and outliving it.
    std::unique_ptr<ReadingLogFile> readingLog;
    // The bench's instruments and their live reading (ui/BenchHooks.cpp).
    std::unique_ptr<Bench> bench;
    void MakeBench();
    // Window's thread: false, after a box that says why, when the bench's
    // instruments may not take what the radio puts out at `level`.
    bool BenchAllowsKeying(int level);
    // On the worker, after a job: the carrier read, or the reading cleared.
    void ReadBenchAfterJob(JobKind kind);

    // Job launch (window's thread): the runner opens the link, checks the
    // precondition and hands the job to its worker; the window says why
    // nothing started, and shows busy while a job runs.
    // True when the job started.
    bool LaunchJob(JobKind kind, const std::function<bool()>& precondition = {});
    void NoteJobEnd(JobKind kind, const JobResult& result);
    void ShowReadOutcome(const JobResult& result, const std::string& port);
    // True when the block is on the disk (or the window keeps no backups).
    bool BackUpRead(const Block& block, const std::string& port);
    void ShowTransmitToggleOutcome(const JobResult& result);
    void ShowWriteOutcome(const JobResult& result, const VerifyResult& verify);
    void ShowLiveOutcome(JobKind kind, const JobResult& result);
    // Stops any job and, if the transmitter is or may be on, sends
    // TransmitOff with its tries; true when the transmitter is known off.
    bool SwitchOffBeforeLeaving();

    // Window calls from any thread, carried to the window's thread.
    void SetText(int id, const std::string& text);
    std::string GetText(int id);
    void Enable(int id, bool enable);
    void Focus(int id);
    void MessageBox(const std::string& text, const std::string& caption, MessageIcon icon);
    void SetStatus(const std::string& text) { SetText(ids::StatusLine, text); }
    // Runs `fn` on the window's thread, where it may use `view` directly.
    void OnWindowThread(const std::function<void()>& fn);
    // Queues `fn` for the window's thread and returns at once, in order with
    // every other call carried there; dropped once the window is gone. How a
    // job shows what it reached without waiting for the window.
    void PostToWindow(std::function<void()> fn);
    void ShowText(int id, std::string text);
    // Writes a time-stamped line for a user watching the terminal.
    void Log(const std::string& line);
    // A line for the log and the transcript, printed once when both reach
    // standard error (--trace).
    void LogAndTranscribe(std::string_view kind, const std::string& line);
    // Shows a box on the window's thread (the caller is there) and logs its text.
    void ShowBox(const std::string& text, const std::string& caption, MessageIcon icon);

    // The radio's ledger (ui/RecordHooks.cpp). Window's thread: the serial
    // asked for at the READ of a radio not seen yet (false: cancelled, no
    // READ); the record begun before a job touches the radio (false, after
    // a box, when a production bench cannot record it). The worker: the
    // record completed from the job's outcome; the caption with the serial
    // and the fingerprint of the block the radio holds.
    bool AskSerialForRead();
    bool BeginRecord(records::RecordKind kind);
    void EndRecordAfterLaunch(bool started);
    void CompleteReadRecord(const JobResult& result, const Block& block);
    void CompleteWriteRecord(const JobResult& result, const VerifyResult& verify);
    void ShowRadioIdentity(const Block& block);
    // WRITE, or a restore from History: the checks, the block taken, the
    // record of `kind` begun.
    bool LaunchWrite(records::RecordKind kind, bool forceVerify);
    std::unique_ptr<WindowRecords> records;
    std::string radioSerial;  // window's thread; empty: not asked yet
    // The serial as the backups' names start (set before a READ is launched,
    // read by its job).
    std::string radioSerialForFiles;
    // The block the radio held at the last READ (or holds after the last
    // write) and the backup made of it: a write's "block before".
    std::mutex radioBlockMutex;
    std::optional<Block> radioBlock;
    std::string radioBackup;
    // Window's thread: the editors hold a block loaded from a file (a WRITE
    // now is a load-and-write), and the record a restore writes back.
    bool blockFromFile = false;
    std::string restoreNote;

    // Bound texts: UpdateData(true) reads every bound field, false shows them.
    void UpdateData(bool saveAndValidate);
    std::string& BoundText(int id);

    // While a write runs, editor steps and selector changes are refused: the
    // write sends the block it was launched with, and no field may show a
    // value that was not written.
    bool WriteRunning() const { return runner.Running(JobKind::Write); }

    // Live steps (jobs 4 and 6) launch at once, or, while a job runs, when
    // it ends.
    void QueueOrLaunchLiveStep(JobKind kind);
    void RunPendingLiveStep();

    // The block a write job sends on every try, taken when it was launched,
    // and whether it is read back.
    Block writeBlock{};
    bool writeVerifies = false;
    std::atomic<bool> verifyAfterWrite{false};
    // The block the last read found in the radio is backed up on the disk:
    // without it, WRITE asks before it replaces that block.
    std::atomic<bool> radioBlockBackedUp{false};
    // Window's thread: a read has completed (Save block as has a block),
    // the radio is in tuning mode as far as the window knows (Load block may
    // put a block into the editors), the port of the last read, and the
    // folder of the last block file saved or loaded.
    bool blockRead = false;
    bool blockLoadable = false;
    std::string lastPort;
    std::filesystem::path lastFileFolder;
    std::atomic<bool> closing{false};  // stop further tries at once
    std::atomic<bool> quiet{false};    // show no more message boxes
    bool shuttingDown = false;         // window's thread: no new jobs
    bool closeDone = false;            // window's thread: the close has ended
    // Posts to the window's thread run only while aliveToken lives; the
    // destructor resets it first. They hold `alive`, which never changes, so
    // the worker may copy it while the window's thread resets aliveToken.
    std::shared_ptr<int> aliveToken = std::make_shared<int>(0);
    const std::weak_ptr<int> alive{aliveToken};

    // Bound texts of the fields, by control id.
    std::array<std::string, 10> powerTexts;  // kPowerEditorRows order
    std::array<std::string, 5> bandFrequencyTexts{"403.000000", "429.975000", "444.975000", "459.975000",
                                                  "469.975000"};
    std::string vctcxoFrequencyText = "469.875000";
    std::string potText = "20";

private:
    // LinkEvents, on the link's monitor thread.
    void OnRefused(std::uint16_t code) override;
    void OnPortFailure(const PortFailure& failure, std::stop_token stop) override;
    // JobRunner::Client: the link's note (window's thread); on the worker,
    // the job of `kind` with its outcome turned into the window's texts,
    // boxes and control states (JobOutcomes.cpp), its start and outcome in
    // the transcript; and the job's end, which runs a live step that came
    // meanwhile.
    void OnLinkNote(const std::string& note) override { Log(note); }
    void RunJob(JobKind kind) override;
    void OnJobEnded() override;
    // JobReport, on the worker.
    void OnJobProgress(JobProgress progress) override;

    // AutotuneHost, on the window's thread; the tune itself on the worker.
    std::string AutotuneRefusal(const std::vector<autotune::SettingId>& settings) override;
    bool StartAutotune(const autotune::TuningProfile& profile, const std::vector<autotune::SettingId>& settings,
                       bool write, std::shared_ptr<AutotuneEvents> events) override;
    void AbortAutotune() override;
    void WaitForAutotuneEnd() override;
    void RunAutotune();
    // What the tune launched with: taken on the window's thread before the
    // launch, so the worker never reads the bench the dialog may replace.
    struct AutotuneRequest {
        autotune::TuningProfile profile;
        std::vector<autotune::SettingId> settings;
        bool write = true;  // the tuned block stored at the end; else left for review
        std::shared_ptr<AutotuneEvents> events;
        BenchDescription bench;
        instruments::ProfileSet profiles;
    };
    std::unique_ptr<AutotuneRequest> autotuneRequest;

    // HistoryHost, on the window's thread.
    std::optional<std::vector<records::Record>> HistoryOf(const std::string& serial, std::string& error) override;
    std::optional<TuningBlock> FieldsBlock() override;
    bool Confirm(const std::string& question, const std::string& first, const std::string& second) override;
    bool StartRestore(const records::Record& record) override;
    // The worker's: the dialog told of the tune's end after the job (OnJobEnded).
    std::function<void()> autotuneEnd;

    // The line's server fed in the background (ui/LineSync.cpp): a pass on
    // start and after each job; ids::LineServerStatus says how many records
    // wait. Last, so its thread ends first.
    void StartLineSync();
    std::unique_ptr<records::BackgroundSync> lineSync;
};

// What the window's line below the buttons says of the line's server after
// a pass: "3 records wait for the line's server (it cannot be reached).", or
// nothing when none wait (ui/LineSync.cpp).
std::string LineServerWords(const records::BackgroundSync::State& state);

}  // namespace trelvik
