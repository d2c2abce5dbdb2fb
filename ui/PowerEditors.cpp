// The ten power editor rows (a band's low- or high-power field, its spin and
// its hidden selector list), all driven by the one row table.

#include "model/TextNumbers.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik {

// The row becomes the one a power step sends, its code and band as one pair
// (a step reports the band whose code it sent), and one more step of its
// level is counted: the power job sets up transmission for the first of a run.
void CQuorbelDlg::TakeRowLive(const PowerEditorRow& row)
{
    const std::uint8_t selector = image.Get(row.selectorByte);
    live.TakeRow(row.high, image.Get(row.codeByte), row.high ? HighSelector(selector) : LowSelector(selector),
                 row.band);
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
    if (!live.AdjustIdle() || WriteRunning()) return;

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
    if (!live.AdjustIdle() || WriteRunning()) return;
    int selected = 0;
    ui.Invoke([&] { selected = view.SelectedListItem(row.list); });
    live.TakeSelector(row.high, static_cast<std::uint8_t>(selected & 0xFF));
    StartPowerAdjust();
}

void CQuorbelDlg::StartPowerAdjust()
{
    QueueOrLaunchLiveStep(JobKind::PowerAdjust);
}

}  // namespace trelvik
