// Job 1: check that a radio answers, put it into tuning mode and read its
// tuning block into the image.

#include "jobs/Jobs.h"

namespace trelvik {

JobResult ReadJob(RadioSession& session)
{
    if (const auto ping = session.SendAndAwait(Command::Ping); !ping.Acknowledged()) {
        return JobResult::Failed(Command::Ping, ping);
    }
    if (const auto enter = session.SendAndAwait(Command::EnterTuningMode); !enter.Acknowledged()) {
        return JobResult::Failed(Command::EnterTuningMode, enter);
    }
    const auto read = session.SendAndAwait(Command::ReadBlock, [] { return ReadBlockPayload(); });
    if (!read.Acknowledged()) return JobResult::Failed(Command::ReadBlock, read);
    JobResult result = JobResult::Completed();
    result.blockRead = session.LastBlockRead();
    session.Image().SetBlock(result.blockRead);
    return result;
}

}  // namespace trelvik
