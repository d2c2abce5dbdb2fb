// The radio's test transmitter: the three device operations the jobs share,
// the transmit toggle job (2), and the setup of the live steps' test
// transmission.

#include "jobs/Jobs.h"
#include "model/TestChannel.h"

namespace trelvik {

ExchangeResult SwitchTransmitterOn(RadioSession& session)
{
    session.transmitterMayBeOn = true;
    session.Link().RecordTransmitterMayBeOn(true);
    const auto result = session.SendAndAwait(Command::TransmitOn, [] { return TransmitOnPayload(); });
    if (result.Acknowledged()) session.transmitterMayBeOn = false;
    return result;
}

ExchangeResult SwitchTransmitterOff(RadioSession& session)
{
    const auto result = session.SendAndAwait(Command::TransmitOff);
    if (result.Acknowledged()) {
        session.transmitterMayBeOn = false;
        session.Link().RecordTransmitterMayBeOn(false);
    }
    return result;
}

ExchangeResult SetUpTestTransmission(RadioSession& session, const LiveValues& values)
{
    // Built afresh for every try from the current channel and level; the
    // channel of the try the radio acknowledged is the one it keys on.
    std::int64_t sent = -1;
    const ExchangeResult result = session.SendAndAwait(Command::SetTestChannel, [&values, &sent] {
        const ChannelCodes channel = values.TestChannel();
        sent = TestChannel::FromBytes(channel).Code();
        return TestChannelPayloadBytes({channel, values.Power().level});
    });
    // One the radio may or may not have taken leaves its channel unknown.
    session.testChannelCode = result.Acknowledged() ? sent : -1;
    return result;
}

JobResult TurnTransmitterOn(RadioSession& session)
{
    const auto on = SwitchTransmitterOn(session);
    if (!on.Acknowledged()) return JobResult::Failed(Command::TransmitOn, on);
    session.pttOn = 1;
    return JobResult::Completed();
}

JobResult TurnTransmitterOff(RadioSession& session)
{
    const auto off = SwitchTransmitterOff(session);
    if (!off.Acknowledged()) return JobResult::Failed(Command::TransmitOff, off);
    session.pttOn = 0;
    return JobResult::Completed();
}

JobResult TurnTransmitterOffIfOn(RadioSession& session, JobReport& report)
{
    if (!session.pttOn) return JobResult::Completed();
    const JobResult off = TurnTransmitterOff(session);
    if (off.completed) report.OnJobProgress(JobProgress::TransmitterOff);
    return off;
}

JobResult TransmitToggleJob(RadioSession& session)
{
    return session.pttOn ? TurnTransmitterOff(session) : TurnTransmitterOn(session);
}

JobResult TransmitOffOnCloseJob(RadioSession& session)
{
    return TurnTransmitterOff(session);
}

JobResult SetUpTransmission(RadioSession& session, const LiveValues& values, JobReport& report)
{
    report.OnJobProgress(JobProgress::SetupStarted);
    if (const JobResult off = TurnTransmitterOffIfOn(session, report); !off.completed) return off;
    if (const auto channel = SetUpTestTransmission(session, values); !channel.Acknowledged()) {
        return JobResult::Failed(Command::SetTestChannel, channel);
    }
    if (const JobResult on = TurnTransmitterOn(session); !on.completed) return on;
    report.OnJobProgress(JobProgress::TransmitterOn);
    return JobResult::Completed();
}

}  // namespace trelvik
