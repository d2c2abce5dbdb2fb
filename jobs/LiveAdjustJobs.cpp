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
    int sentBand = 0;
    const bool acknowledged = SendAndAwait(Command::SetPowerLive, [this, &sentBand] {
        std::uint8_t code = 0;
        {
            std::lock_guard lock(liveRowMutex);
            code = livePowerCode;
            sentBand = liveBand;
        }
        const std::uint8_t body[] = {powerLevel, code, liveSelector};
        return LengthPrefixedPayload(body);
    });
    if (!acknowledged) {
        MessageBox(text::LiveError2, text::Caption, MessageIcon::Stop);
        adjustIdle = 1;
        return;
    }
    // The status names the band whose code the radio took, not whichever
    // band's editors are open by now: a step that waited behind another job
    // may run after the user has chosen another band.
    SetStatus("Power adjustment of F" + std::to_string(sentBand + 1));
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
