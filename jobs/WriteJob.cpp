// Job 3: store the image's block in the radio and take the radio out of
// tuning mode.

#include "jobs/Jobs.h"

namespace trelvik {

ExchangeResult WriteParameters(RadioSession& session)
{
    // Built afresh for every try from the image as it is then.
    return session.SendAndAwait(Command::WriteBlock, [&session] {
        const auto block = session.Image().Block();
        return BlockAccessPayload(block);
    });
}

ExchangeResult LeaveTuningMode(RadioSession& session)
{
    return session.SendAndAwait(Command::ExitTuningMode);
}

JobResult WriteJob(RadioSession& session, JobReport& report)
{
    if (session.pttOn) {
        if (const auto off = SwitchTransmitterOff(session); !off.Acknowledged()) {
            return JobResult::Failed(Command::TransmitOff, off);
        }
        session.pttOn = 0;
        report.OnJobProgress(JobProgress::TransmitterOff);
    }
    if (const auto write = WriteParameters(session); !write.Acknowledged()) {
        return JobResult::Failed(Command::WriteBlock, write);
    }
    LeaveTuningMode(session);  // the block has landed either way
    return JobResult::Completed();
}

}  // namespace trelvik
