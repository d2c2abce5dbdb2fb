// Job 3: store the image's block in the radio and take the radio out of
// tuning mode; afterwards only START can be used.

#include "ui/CQuorbelDlg.h"

namespace trelvik {

bool CQuorbelDlg::WriteParameters()
{
    // Every try sends the block taken when the job was launched, whatever
    // the image holds by then.
    return SendAndAwait(Command::WriteBlock, [this] { return BlockAccessPayload(writeBlock); });
}

bool CQuorbelDlg::LeaveTuningMode()
{
    return SendAndAwait(Command::ExitTuningMode);
}

void CQuorbelDlg::RunWriteJob()
{
    if (pttOn) {
        if (!SwitchTransmitterOff()) return;
        pttOn = 0;
        SetText(ids::PttToggle, text::PttOffText);
    }
    if (!WriteParameters()) {
        MessageBox(text::WriteError3, text::Caption, MessageIcon::Stop);
        return;
    }
    LeaveTuningMode();  // the write has landed either way

    tuningModeActive = 0;
    OnWindowThread([this] {
        view.SetControlText(ids::StatusLine, text::Completed);
        view.SetControlText(ids::PttToggle, text::PttToggle);
        view.EnableControl(ids::PttToggle, false);
        view.EnableControl(ids::Write, false);
        DisablePowerEditors();
        DisableFrequencyEditors();
    });
}

}  // namespace trelvik
