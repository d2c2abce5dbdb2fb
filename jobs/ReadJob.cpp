// Job 1: check that a radio answers, put it into tuning mode, read its tuning
// block into the image, show it and open the editors.

#include "ui/CQuorbelDlg.h"

namespace trelvik {

void CQuorbelDlg::RunReadJob()
{
    tuningModeActive = 0;

    if (!SendAndAwait(Command::Ping)) {
        MessageBox(text::CheckRadio, settings.appName, MessageIcon::Exclamation);
        return;
    }
    if (!SendAndAwait(Command::EnterTuningMode)) return;
    // The parser has copied the block into the image by the time code 3 is seen.
    if (!SendAndAwait(Command::ReadBlock, [] { return BlockAccessPayload(); })) {
        MessageBox(text::ReadError3, text::Caption, MessageIcon::Stop);
        return;
    }

    ShowParameters();
    OnWindowThread([this] {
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

}  // namespace trelvik
