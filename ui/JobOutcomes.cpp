// The window's side of every job: what it hands the job, and the texts, boxes
// and control states that the job's progress and outcome bring. The changes
// are queued to the window's thread, in order, and the job goes on at once;
// only a message box holds the job until the user has closed it.

#include "ui/CQuorbelDlg.h"

namespace trelvik {

void CQuorbelDlg::RunJob(JobKind kind)
{
    switch (kind) {
    case JobKind::Read:
        tuningModeActive = 0;
        ShowReadOutcome(ReadJob(session));
        break;
    case JobKind::TransmitToggle: ShowTransmitToggleOutcome(TransmitToggleJob(session)); break;
    case JobKind::Write: ShowWriteOutcome(WriteJob(session, writeBlock, *this)); break;
    case JobKind::PowerAdjust: {
        // The setup runs for the first step of a level: since a band was
        // chosen, or since the other level was stepped.
        const int low = lowAdjustCount;
        const int high = highAdjustCount;
        const bool firstOfLevel = (low == 1 && high == 0) || (low == 0 && high == 1);
        ShowLiveOutcome(kind, PowerAdjustJob(session, *this, firstOfLevel, *this));
        break;
    }
    case JobKind::FrequencyOffsetAdjust: ShowLiveOutcome(kind, FrequencyOffsetJob(session, *this, *this)); break;
    case JobKind::TransmitOffOnClose: TransmitOffOnCloseJob(session); break;
    case JobKind::None: break;
    }
}

void CQuorbelDlg::OnJobProgress(JobProgress progress)
{
    switch (progress) {
    case JobProgress::SetupStarted:
        ShowText(ids::StatusLine, text::WaitTransmit);
        adjustIdle = 0;
        break;
    // The button tells the truth while a job goes on: should its next steps
    // fail, the transmitter stays as the button says.
    case JobProgress::TransmitterOff: ShowText(ids::PttToggle, text::PttOffText); break;
    case JobProgress::TransmitterOn: ShowText(ids::PttToggle, text::PttOnText); break;
    case JobProgress::LiveValueGoingOut: ShowText(ids::StatusLine, text::TransmitMode); break;
    }
}

void CQuorbelDlg::ShowReadOutcome(const JobResult& result)
{
    if (result.FailedAt(Command::Ping)) {
        MessageBox(text::CheckRadio, settings.appName, MessageIcon::Exclamation);
    } else if (result.FailedAt(Command::ReadBlock)) {
        MessageBox(text::ReadError3, text::Caption, MessageIcon::Stop);
    }
    // EnterTuningMode unanswered ends the read without a word.
    if (!result.completed) return;

    PostToWindow([this] {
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
    });
    tuningModeActive = 1;
    adjustIdle = 1;
}

void CQuorbelDlg::ShowTransmitToggleOutcome(const JobResult& result)
{
    // A switch the radio did not acknowledge changes nothing on the window.
    if (!result.completed) return;
    const bool on = pttOn != 0;
    PostToWindow([this, on] {
        view.SetControlText(ids::PttToggle, on ? text::PttOnText : text::PttOffText);
        view.EnableControl(ids::Write, !on);
        view.SetControlText(ids::StatusLine, on ? text::TransmitMode : text::StandByMode);
    });
}

void CQuorbelDlg::ShowWriteOutcome(const JobResult& result)
{
    // An unanswered TransmitOff before the write ends the job without a word.
    if (result.FailedAt(Command::WriteBlock)) MessageBox(text::WriteError3, text::Caption, MessageIcon::Stop);
    if (!result.completed) return;

    tuningModeActive = 0;
    PostToWindow([this] {
        view.SetControlText(ids::StatusLine, text::Completed);
        view.SetControlText(ids::PttToggle, text::PttToggle);
        view.EnableControl(ids::PttToggle, false);
        view.EnableControl(ids::Write, false);
        DisablePowerEditors();
        DisableFrequencyEditors();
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
        adjustIdle = 1;
        return;
    }
    switch (result.failedAt) {
    case Command::TransmitOff:
        MessageBox(text::SetupError3, text::Caption, MessageIcon::Stop);
        PostToWindow([this] {
            view.SetControlText(ids::PttToggle, text::PttToggle);
            view.EnableControl(ids::PttToggle, false);
            view.EnableControl(ids::Write, false);
        });
        break;
    case Command::SetTestChannel: MessageBox(text::SetupError1, text::Caption, MessageIcon::Stop); break;
    case Command::SetPowerLive:
    case Command::SetPotLive:
        // The live value's exchange is over, acknowledged or not: the editors
        // work again. After a failed setup they wait for the next read.
        MessageBox(text::LiveError2, text::Caption, MessageIcon::Stop);
        adjustIdle = 1;
        break;
    default: break;  // TransmitOn unanswered: no word
    }
}

}  // namespace trelvik
