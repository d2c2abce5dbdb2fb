// A job for a caller that waits for it, on the caller's own thread.

#include "jobs/Jobs.h"

namespace trelvik {

std::optional<JobResult> RunBlocking(RadioSession& session, const std::function<JobResult(RadioSession&)>& job)
{
    if (!session.Open()) return std::nullopt;
    if (!session.StartMonitor()) {
        session.EndJob();
        return std::nullopt;
    }
    const JobResult result = job(session);
    session.EndJob();
    return result;
}

}  // namespace trelvik
