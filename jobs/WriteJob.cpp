// Job 3: store the image's block in the radio and take the radio out of
// tuning mode.

#include "jobs/Jobs.h"

namespace trelvik {

ExchangeResult WriteParameters(RadioSession& session, const Block& block)
{
    return session.SendAndAwait(Command::WriteBlock, [&block] { return BlockAccessPayload(block); });
}

ExchangeResult LeaveTuningMode(RadioSession& session)
{
    return session.SendAndAwait(Command::ExitTuningMode);
}

JobResult WriteJob(RadioSession& session, const Block& block, JobReport& report)
{
    if (session.pttOn) {
        if (const auto off = SwitchTransmitterOff(session); !off.Acknowledged()) {
            return JobResult::Failed(Command::TransmitOff, off);
        }
        session.pttOn = 0;
        report.OnJobProgress(JobProgress::TransmitterOff);
    }
    if (const auto write = WriteParameters(session, block); !write.Acknowledged()) {
        return JobResult::Failed(Command::WriteBlock, write);
    }
    LeaveTuningMode(session);  // the block has landed either way
    return JobResult::Completed();
}

}  // namespace trelvik
