// Jobs 4 and 6: try a power code or a VCTCXO pot value on the air. Job 4 sets
// up transmission only for the first step of a level; job 6 every time.

#include "ui/CQuorbelDlg.h"

namespace trelvik {

void CQuorbelDlg::RunPowerAdjustJob()
{
    const int low = lowAdjustCount;
    const int high = highAdjustCount;
    const bool firstOfLevel = (low == 1 && high == 0) || (low == 0 && high == 1);
    if (firstOfLevel && !RunTransmitSetup()) return;

    SetStatus(text::TransmitMode);
    const bool acknowledged = SendAndAwait(Command::SetPowerLive, [this] {
        const std::uint8_t body[] = {powerLevel, livePowerCode, liveSelector};
        return LengthPrefixedPayload(body);
    });
    if (!acknowledged) {
        MessageBox(text::LiveError2, text::Caption, MessageIcon::Stop);
        adjustIdle = 1;
        return;
    }
    // The status names the first band, F1 to F5, whose power editors are open.
    OnWindowThread([this] {
        for (std::size_t band = 0; band < 5; ++band) {
            if (view.IsControlEnabled(ids::LowPowerField[band]) || view.IsControlEnabled(ids::HighPowerField[band])) {
                view.SetControlText(ids::StatusLine, "Power adjustment of F" + std::to_string(band + 1));
                break;
            }
        }
    });
    adjustIdle = 1;
}

void CQuorbelDlg::RunFrequencyOffsetJob()
{
    if (!RunTransmitSetup()) return;
    SetStatus(text::TransmitMode);
    const bool acknowledged = SendAndAwait(Command::SetPotLive, [this] {
        const std::uint8_t body[] = {0x00, image.Get(ParameterImage::kPot)};
        return LengthPrefixedPayload(body);
    });
    if (!acknowledged) {
        MessageBox(text::LiveError2, text::Caption, MessageIcon::Stop);
        adjustIdle = 1;
        return;
    }
    SetStatus(text::FrequencyOffsetAdjustment);
    adjustIdle = 1;
}

}  // namespace trelvik
