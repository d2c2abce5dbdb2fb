// Jobs 4 and 6: try a power code or a VCTCXO pot value on the air. Job 4 sets
// up the test transmission only when asked (the first step of a level); job 6
// every time.

#include "jobs/Jobs.h"

namespace trelvik {

JobResult PowerAdjustJob(RadioSession& session, const LiveValues& values, bool setUp, JobReport& report)
{
    if (setUp) {
        if (const JobResult setup = SetUpTransmission(session, values, report); !setup.completed) return setup;
    }
    report.OnJobProgress(JobProgress::LiveValueGoingOut);
    PowerSetting sent;
    const auto power = session.SendAndAwait(Command::SetPowerLive, [&values, &sent] {
        sent = values.Power();
        return LivePowerPayloadBytes({sent.level, sent.code, sent.selector});
    });
    JobResult result = power.Acknowledged() ? JobResult::Completed() : JobResult::Failed(Command::SetPowerLive, power);
    result.powerSent = sent;
    return result;
}

JobResult FrequencyOffsetJob(RadioSession& session, const LiveValues& values, JobReport& report)
{
    if (const JobResult setup = SetUpTransmission(session, values, report); !setup.completed) return setup;
    report.OnJobProgress(JobProgress::LiveValueGoingOut);
    const auto pot = session.SendAndAwait(Command::SetPotLive, [&session] {
        return LivePotPayload(session.Image().Get(ParameterImage::kPot));
    });
    if (!pot.Acknowledged()) return JobResult::Failed(Command::SetPotLive, pot);
    return JobResult::Completed();
}

}  // namespace trelvik
