// The ten power editor rows (a band's low- or high-power field, its spin and
// its hidden selector list), all driven by the one row table.

#include "model/TextNumbers.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik {

// One more adjustment of the row's level in a row; the other level's run
// ends. The power job sets up transmission for the first of a run.
void CQuorbelDlg::CountRowAdjustment(const PowerEditorRow& row)
{
    if (row.high) {
        highAdjustCount = highAdjustCount + 1;
        lowAdjustCount = 0;
        powerLevel = 1;
    } else {
        lowAdjustCount = lowAdjustCount + 1;
        highAdjustCount = 0;
        powerLevel = 0;
    }
}

void CQuorbelDlg::TakeRowLive(const PowerEditorRow& row)
{
    {
        std::lock_guard lock(liveRowMutex);
        livePowerCode = image.Get(row.codeByte);
        liveBand = row.band;
    }
    const std::uint8_t selector = image.Get(row.selectorByte);
    liveSelector = row.high ? HighSelector(selector) : LowSelector(selector);
    CountRowAdjustment(row);
}

void CQuorbelDlg::OnPowerEditKillFocus(const PowerEditorRow& row)
{
    UpdateData(true);
    const double volts = TextToDouble(BoundText(row.field));
    if (volts >= 0.0 && volts <= kMaxPowerVolts) {
        // Texts from 0 up to about 0.987 V give a negative code: no code of the
        // editor's range, so the code stays as it was.
        const int code = VoltsToPowerCode(volts);
        if (code >= 0) image.Set(row.codeByte, static_cast<std::uint8_t>(code & 0xFF));
    }
    const std::string shown = FormatPowerVolts(image.Get(row.codeByte));
    UpdateData(false);
    SetText(row.field, shown);
    TakeRowLive(row);
}

void CQuorbelDlg::OnPowerSpinDelta(const PowerEditorRow& row, int delta)
{
    UpdateData(true);
    if (!adjustIdle || WriteRunning()) return;

    // Taking the focus from another power field runs that field's kill-focus
    // to its end first: that is how a change of level is counted.
    Focus(row.field);

    const std::uint8_t code = StepCode(image.Get(row.codeByte), delta);
    // The field shows the stepped code's voltage, also when it read above
    // 3.28 V (a code from 64 up, as a radio may deliver).
    BoundText(row.field) = FormatPowerVolts(code);
    image.Set(row.codeByte, code);
    UpdateData(false);
    TakeRowLive(row);
    StartPowerAdjust();
}

void CQuorbelDlg::OnSelectorChange(const PowerEditorRow& row)
{
    if (!adjustIdle || WriteRunning()) return;
    int selected = 0;
    ui.Invoke([&] { selected = view.SelectedListItem(row.list); });
    liveSelector = static_cast<std::uint8_t>(selected & 0xFF);
    CountRowAdjustment(row);
    StartPowerAdjust();
}

void CQuorbelDlg::StartPowerAdjust()
{
    QueueOrLaunchLiveStep(JobKind::PowerAdjust);
}

}  // namespace trelvik
