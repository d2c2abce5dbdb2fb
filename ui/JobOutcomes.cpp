// The window's side of every job: what it hands the job, and the texts, boxes
// and control states that the job's progress and outcome bring. The changes
// are queued to the window's thread, in order, and the job goes on at once;
// only a message box holds the job until the user has closed it.

#include "storage/BackupStore.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik {

namespace {

std::string JobName(JobKind kind, bool verifies)
{
    switch (kind) {
    case JobKind::Read: return "read";
    case JobKind::TransmitToggle: return "PTT Toggle";
    case JobKind::Write: return verifies ? "write, verify after write" : "write";
    case JobKind::PowerAdjust: return "power step";
    case JobKind::FrequencyOffsetAdjust: return "pot step";
    case JobKind::TransmitOffOnClose: return "switch-off on close";
    case JobKind::Ping: return "ping";
    case JobKind::Autotune: return "auto-tune";
    case JobKind::None: break;
    }
    return "none";
}

}  // namespace

void CQuorbelDlg::RunJob(JobKind kind)
{
    transcript->Line("job", JobName(kind, writeVerifies) + ": start");
    switch (kind) {
    case JobKind::Read: {
        live.SetTuningMode(false);
        radioBlockBackedUp = false;
        const JobResult result = ReadJob(session);
        // The block as the radio sent it: an editor stepped meanwhile does
        // not change what is backed up.
        const Block& block = result.blockRead;
        const std::string port = session.Link().DevicePath();
        NoteJobEnd(kind, result);
        ShowReadOutcome(result, port);
        if (result.completed) {
            std::lock_guard lock(radioBlockMutex);
            radioBlock = block;
            radioBackup.clear();
        }
        if (result.completed) radioBlockBackedUp = BackUpRead(block, port);
        CompleteReadRecord(result, block);
        break;
    }
    case JobKind::TransmitToggle: {
        const JobResult result = TransmitToggleJob(session);
        NoteJobEnd(kind, result);
        ShowTransmitToggleOutcome(result);
        break;
    }
    case JobKind::Write: {
        VerifyResult verify;
        const JobResult result = WriteJob(session, writeBlock, *this, writeVerifies ? &verify : nullptr);
        NoteJobEnd(kind, result);
        if (verify.ran) {
            transcript->Line("note", verify.Matches() ? std::string("verify: the radio holds the block written")
                                                      : "verify: " + (verify.readBack.Acknowledged()
                                                                          ? verify.Describe()
                                                                          : std::string("not read back")));
        }
        CompleteWriteRecord(result, verify);
        ShowWriteOutcome(result, verify);
        break;
    }
    case JobKind::PowerAdjust: {
        // The setup runs for the first step of a level: since a band was
        // chosen, or since the other level was stepped.
        const JobResult result = PowerAdjustJob(session, live, live.FirstStepOfLevel(), *this);
        NoteJobEnd(kind, result);
        ShowLiveOutcome(kind, result);
        break;
    }
    case JobKind::FrequencyOffsetAdjust: {
        const JobResult result = FrequencyOffsetJob(session, live, *this);
        NoteJobEnd(kind, result);
        ShowLiveOutcome(kind, result);
        break;
    }
    case JobKind::TransmitOffOnClose: NoteJobEnd(kind, TransmitOffOnCloseJob(session)); break;
    case JobKind::Autotune: RunAutotune(); break;
    case JobKind::Ping:  // no control of the window starts it
    case JobKind::None: break;
    }
    ReadBenchAfterJob(kind);
}

void CQuorbelDlg::NoteJobEnd(JobKind kind, const JobResult& result)
{
    transcript->Line("job", JobName(kind, writeVerifies) + ": " + DescribeJobResult(result));
}

void CQuorbelDlg::OnJobProgress(JobProgress progress)
{
    switch (progress) {
    case JobProgress::SetupStarted:
        ShowText(ids::StatusLine, text::WaitTransmit);
        live.SetAdjustIdle(false);
        break;
    // The button tells the truth while a job goes on: should its next steps
    // fail, the transmitter stays as the button says.
    case JobProgress::TransmitterOff: ShowText(ids::PttToggle, text::PttOffText); break;
    case JobProgress::TransmitterOn: ShowText(ids::PttToggle, text::PttOnText); break;
    case JobProgress::LiveValueGoingOut: ShowText(ids::StatusLine, text::TransmitMode); break;
    }
}

void CQuorbelDlg::ShowReadOutcome(const JobResult& result, const std::string& port)
{
    if (result.FailedAt(Command::Ping)) {
        MessageBox(text::CheckRadio, settings.appName, MessageIcon::Exclamation);
    } else if (result.FailedAt(Command::ReadBlock)) {
        MessageBox(text::ReadBlockFailed, text::Caption, MessageIcon::Stop);
    }
    // EnterTuningMode unanswered ends the read without a word.
    if (!result.completed) return;

    PostToWindow([this, port] {
        ShowParameters();
        for (int id : ids::BandFrequency) view.EnableControl(id, true);
        view.EnableControl(ids::VctcxoFrequency, true);
        view.EnableControl(ids::Pot, true);
        view.EnableControl(ids::PotSpin, true);
        // The VCTCXO field takes the focus, which selects the pot editors.
        view.SetControlFocus(ids::VctcxoFrequency);
        view.EnableControl(ids::PttToggle, true);
        view.EnableControl(ids::Write, true);
        view.SetControlText(ids::StatusLine, text::TuningMode);
        blockRead = true;
        blockLoadable = true;
        blockFromFile = false;
        lastPort = port;
        view.EnableControl(ids::MenuSaveBlockAs, true);
        view.EnableControl(ids::MenuLoadBlock, true);
    });
    live.SetTuningMode(true);
    live.SetAdjustIdle(true);
}

// Every block read is kept, so a bad edit can be undone. A backup that
// cannot be saved is said, and the read stands (WRITE asks before it
// replaces that block).
bool CQuorbelDlg::BackUpRead(const Block& block, const std::string& port)
{
    if (settings.backupDirectory.empty()) return true;
    std::error_code error;
    // Named with the radio's serial when it was given.
    const auto path = radioSerialForFiles.empty()
                          ? SaveBackup(settings.backupDirectory, block, port, std::chrono::system_clock::now(), error)
                          : SaveBackup(settings.backupDirectory, radioSerialForFiles, block, port,
                                       std::chrono::system_clock::now(), error);
    if (path) {
        transcript->Line("note", "backup " + Utf8FromPath(*path));
        std::lock_guard lock(radioBlockMutex);
        radioBackup = Utf8FromPath(*path);
        return true;
    }
    const std::string why = Utf8FromPath(settings.backupDirectory) + ": " + error.message();
    transcript->Line("note", "backup not saved: " + why);
    MessageBox(text::BackupFailed + why, text::Caption, MessageIcon::Exclamation);
    return false;
}

void CQuorbelDlg::ShowTransmitToggleOutcome(const JobResult& result)
{
    // A switch the radio did not acknowledge changes nothing on the window.
    if (!result.completed) return;
    const bool on = live.TransmitterOn();
    PostToWindow([this, on] {
        view.SetControlText(ids::PttToggle, on ? text::PttOnText : text::PttOffText);
        view.EnableControl(ids::Write, !on);
        view.SetControlText(ids::StatusLine, on ? text::TransmitMode : text::StandByMode);
    });
}

void CQuorbelDlg::ShowWriteOutcome(const JobResult& result, const VerifyResult& verify)
{
    // An unanswered TransmitOff before the write ends the job without a word.
    if (result.FailedAt(Command::WriteBlock)) MessageBox(text::WriteBlockFailed, text::Caption, MessageIcon::Stop);
    if (verify.ran && !verify.Matches()) {
        // The radio stays in tuning mode, and so does the window: the
        // editors still show what was written, and WRITE can send it again.
        MessageBox(verify.readBack.Acknowledged() ? text::VerifyMismatch + verify.Describe() + "." + text::StaysInTuningMode
                                                  : std::string(text::VerifyUnread) + text::StaysInTuningMode,
                   text::Caption, MessageIcon::Stop);
        return;
    }
    if (!result.completed) return;

    live.SetTuningMode(false);
    const char* status = verify.ran ? text::CompletedVerified : text::Completed;
    PostToWindow([this, status] {
        view.SetControlText(ids::StatusLine, status);
        view.SetControlText(ids::PttToggle, text::PttToggle);
        view.EnableControl(ids::PttToggle, false);
        view.EnableControl(ids::Write, false);
        DisablePowerEditors();
        DisableFrequencyEditors();
        blockLoadable = false;
        view.EnableControl(ids::MenuLoadBlock, false);
    });
}

void CQuorbelDlg::ShowLiveOutcome(JobKind kind, const JobResult& result)
{
    if (result.completed) {
        if (kind == JobKind::PowerAdjust) {
            // The status names the band whose code the radio took, not
            // whichever band's editors are open by now: a step that waited
            // behind another job may run after the user has chosen another band.
            ShowText(ids::StatusLine, "Power adjustment of F" + std::to_string(result.powerSent.band + 1));
        } else {
            ShowText(ids::StatusLine, text::FrequencyOffsetAdjustment);
        }
        live.SetAdjustIdle(true);
        return;
    }
    switch (result.failedAt) {
    case Command::TransmitOff:
        MessageBox(text::SetupSwitchOffFailed, text::Caption, MessageIcon::Stop);
        PostToWindow([this] {
            view.SetControlText(ids::PttToggle, text::PttToggle);
            view.EnableControl(ids::PttToggle, false);
            view.EnableControl(ids::Write, false);
        });
        break;
    case Command::SetTestChannel: MessageBox(text::TestChannelFailed, text::Caption, MessageIcon::Stop); break;
    case Command::SetPowerLive:
    case Command::SetPotLive:
        // The live value's exchange is over, acknowledged or not: the editors
        // work again. After a failed setup they wait for the next read.
        MessageBox(text::LiveValueFailed, text::Caption, MessageIcon::Stop);
        live.SetAdjustIdle(true);
        break;
    default: break;  // TransmitOn unanswered: no word
    }
}

}  // namespace trelvik
