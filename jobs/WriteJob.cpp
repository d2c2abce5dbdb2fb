// Job 3: store the image's block in the radio and take the radio out of
// tuning mode; afterwards only START can be used.

#include "ui/CQuorbelDlg.h"

namespace trelvik {

bool CQuorbelDlg::WriteParameters()
{
    // Built afresh for every try from the image as it is then.
    return SendAndAwait(Command::WriteBlock, [this] {
        const auto block = image.Block();
        return BlockAccessPayload(block);
    });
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
