// The radio's test transmitter: the three device operations the jobs share,
// the transmit toggle job (2), and the setup of the live steps' test
// transmission.

#include "jobs/Jobs.h"

namespace trelvik {

ExchangeResult SwitchTransmitterOn(RadioSession& session)
{
    session.transmitterMayBeOn = true;
    const auto result = session.SendAndAwait(Command::TransmitOn, [] {
        const std::uint8_t body[] = {0x00};
        return LengthPrefixedPayload(body);
    });
    if (result.Acknowledged()) session.transmitterMayBeOn = false;
    return result;
}

ExchangeResult SwitchTransmitterOff(RadioSession& session)
{
    const auto result = session.SendAndAwait(Command::TransmitOff);
    if (result.Acknowledged()) session.transmitterMayBeOn = false;
    return result;
}

ExchangeResult SetUpTestTransmission(RadioSession& session, const LiveValues& values)
{
    // Built afresh for every try from the current channel and level.
    return session.SendAndAwait(Command::SetTestChannel, [&values] {
        const auto channel = values.TestChannel();
        std::vector<std::uint8_t> body{0x00};
        body.insert(body.end(), channel.begin(), channel.end());
        body.push_back(values.Power().level);
        body.push_back(0x00);
        return LengthPrefixedPayload(body);
    });
}

JobResult TransmitToggleJob(RadioSession& session)
{
    if (!session.pttOn) {
        if (const auto on = SwitchTransmitterOn(session); !on.Acknowledged()) {
            return JobResult::Failed(Command::TransmitOn, on);
        }
        session.pttOn = 1;
    } else {
        if (const auto off = SwitchTransmitterOff(session); !off.Acknowledged()) {
            return JobResult::Failed(Command::TransmitOff, off);
        }
        session.pttOn = 0;
    }
    return JobResult::Completed();
}

JobResult TransmitOffOnCloseJob(RadioSession& session)
{
    const auto off = SwitchTransmitterOff(session);
    if (!off.Acknowledged()) return JobResult::Failed(Command::TransmitOff, off);
    session.pttOn = 0;
    return JobResult::Completed();
}

// The live steps' setup: the transmitter off if it is on, the test channel and
// level, the transmitter on. Completed when the transmitter is on the channel.
JobResult SetUpTransmission(RadioSession& session, const LiveValues& values, JobReport& report)
{
    report.OnJobProgress(JobProgress::SetupStarted);
    if (session.pttOn) {
        if (const auto off = SwitchTransmitterOff(session); !off.Acknowledged()) {
            return JobResult::Failed(Command::TransmitOff, off);
        }
        session.pttOn = 0;
        report.OnJobProgress(JobProgress::TransmitterOff);
    }
    if (const auto channel = SetUpTestTransmission(session, values); !channel.Acknowledged()) {
        return JobResult::Failed(Command::SetTestChannel, channel);
    }
    if (const auto on = SwitchTransmitterOn(session); !on.Acknowledged()) {
        return JobResult::Failed(Command::TransmitOn, on);
    }
    session.pttOn = 1;
    report.OnJobProgress(JobProgress::TransmitterOn);
    return JobResult::Completed();
}

}  // namespace trelvik
