// The radio's test transmitter: the three device operations the jobs share,
// the PTT Toggle job (2), and the transmit setup of the live adjustments.

#include "ui/CQuorbelDlg.h"

namespace trelvik {

bool CQuorbelDlg::SwitchTransmitterOn()
{
    transmitterMayBeOn = true;
    const bool acknowledged = SendAndAwait(Command::TransmitOn, [] {
        const std::uint8_t body[] = {0x00};
        return LengthPrefixedPayload(body);
    });
    if (acknowledged) transmitterMayBeOn = false;
    return acknowledged;
}

bool CQuorbelDlg::SwitchTransmitterOff()
{
    const bool acknowledged = SendAndAwait(Command::TransmitOff);
    if (acknowledged) transmitterMayBeOn = false;
    return acknowledged;
}

bool CQuorbelDlg::SetUpTestTransmission()
{
    // Built afresh for every try from the current channel and level.
    return SendAndAwait(Command::SetTestChannel, [this] {
        const auto channel = TestChannelBytes();
        std::vector<std::uint8_t> body{0x00};
        body.insert(body.end(), channel.begin(), channel.end());
        body.push_back(powerLevel);
        body.push_back(0x00);
        return LengthPrefixedPayload(body);
    });
}

void CQuorbelDlg::RunTransmitToggleJob()
{
    if (!pttOn) {
        if (!SwitchTransmitterOn()) return;
        SetText(ids::PttToggle, text::PttOnText);
        pttOn = 1;
        Enable(ids::Write, false);
        SetStatus(text::TransmitMode);
    } else {
        if (!SwitchTransmitterOff()) return;
        SetText(ids::PttToggle, text::PttOffText);
        pttOn = 0;
        Enable(ids::Write, true);
        SetStatus(text::StandByMode);
    }
}

bool CQuorbelDlg::RunTransmitSetup()
{
    SetStatus(text::WaitTransmit);
    adjustIdle = 0;
    if (pttOn) {
        if (!SwitchTransmitterOff()) {
            MessageBox(text::SetupError3, text::Caption, MessageIcon::Stop);
            SetText(ids::PttToggle, text::PttToggle);
            Enable(ids::PttToggle, false);
            Enable(ids::Write, false);
            return false;
        }
        pttOn = 0;
        // The button tells the truth while the setup goes on: should the
        // next steps fail, the transmitter stays off.
        SetText(ids::PttToggle, text::PttOffText);
    }
    if (!SetUpTestTransmission()) {
        MessageBox(text::SetupError1, text::Caption, MessageIcon::Stop);
        return false;
    }
    if (!SwitchTransmitterOn()) return false;
    pttOn = 1;
    SetText(ids::PttToggle, text::PttOnText);
    return true;
}

}  // namespace trelvik
