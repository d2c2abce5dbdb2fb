// The VCTCXO pot: image byte 24 (and its copy in byte 26), stepped with the
// up-down control and tried on the air on the VCTCXO test frequency.

#include "model/TextNumbers.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik {

void CQuorbelDlg::OnVctcxoSetFocus()
{
    DisablePowerEditors();
    Enable(ids::Pot, true);
    Enable(ids::PotSpin, true);
    live.EndRuns();
}

void CQuorbelDlg::OnPotKillFocus()
{
    UpdateData(true);
    const long value = TextToInteger(potText);
    if (value <= kMaxEditorCode) {
        image.SetPot(static_cast<std::uint8_t>(value & 0xFF));
    } else {
        // A value above 63 only comes from a radio: it stays as it is.
        const std::string shown = std::to_string(image.Get(ParameterImage::kPot));
        UpdateData(false);
        SetText(ids::Pot, shown);
    }
    live.UsePotLevel();
}

void CQuorbelDlg::OnPotSpinDelta(int delta)
{
    UpdateData(true);
    if (!live.AdjustIdle() || WriteRunning()) return;
    const std::string potRead = potText;

    // Leaving the VCTCXO frequency field validates a newly typed frequency
    // into the test channel before the job sends it.
    Focus(ids::Pot);

    const std::uint8_t pot = StepCode(static_cast<std::uint8_t>(TextToInteger(potRead) & 0xFF), delta);
    potText = std::to_string(pot);
    image.SetPot(pot);
    UpdateData(false);
    live.UsePotLevel();
    QueueOrLaunchLiveStep(JobKind::FrequencyOffsetAdjust);
}

}  // namespace trelvik
