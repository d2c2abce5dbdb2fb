// Job 3: store the image's block in the radio and take the radio out of
// tuning mode.

#include "jobs/Jobs.h"

#include <cstdio>

namespace trelvik {

ExchangeResult WriteParameters(RadioSession& session, const Block& block)
{
    // The lambda runs again for each try inside SendAndAwait, which returns before `block` can go
    // away, so a reference is enough.
    return session.SendAndAwait(Command::WriteBlock, [&block] { return WriteBlockPayload(block); });
}

ExchangeResult LeaveTuningMode(RadioSession& session)
{
    return session.SendAndAwait(Command::ExitTuningMode);
}

VerifyResult ReadBackAndCompare(RadioSession& session, const TuningBlock& written)
{
    VerifyResult result;
    result.ran = true;
    result.written = written;
    result.readBack = session.SendAndAwait(Command::ReadBlock, [] { return ReadBlockPayload(); });
    // Copied only after an acknowledged read; otherwise LastBlockRead() could still hand out the
    // block of an earlier ReadBlock.
    if (result.readBack.Acknowledged()) result.stored = session.LastBlockRead();
    // The image takes the block that was sent, even when the read-back failed or differs.
    session.Image().SetBlock(written);
    return result;
}

std::vector<std::size_t> VerifyResult::Differing() const
{
    std::vector<std::size_t> differing;
    // An empty list therefore also comes from a read-back that got no data; check readBack before
    // taking it as a match.
    if (!readBack.Acknowledged()) return differing;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] != stored[i]) differing.push_back(i);
    }
    return differing;
}

std::string VerifyResult::Describe() const
{
    std::string text;
    char part[64];
    for (const std::size_t i : Differing()) {
        // With 0x1A written and 0x1B stored at index 5 this gives "byte 5: wrote 0x1A, radio holds
        // 0x1B"; later entries start with "; ".
        std::snprintf(part, sizeof part, "%sbyte %zu: wrote 0x%02X, radio holds 0x%02X", text.empty() ? "" : "; ", i,
                      unsigned{written[i]}, unsigned{stored[i]});
        text += part;
    }
    return text;
}

JobResult WriteJob(RadioSession& session, const Block& block, JobReport& report, VerifyResult* verify)
{
    // If the transmitter does not acknowledge switching off, the job ends before anything is
    // written.
    if (const JobResult off = TurnTransmitterOffIfOn(session, report); !off.completed) return off;
    if (const auto write = WriteParameters(session, block); !write.Acknowledged()) {
        return JobResult::Failed(Command::WriteBlock, write);
    }
    if (verify != nullptr) {
        *verify = ReadBackAndCompare(session, block);
        if (!verify->Matches()) return JobResult::Failed(Command::ReadBlock, verify->readBack);
    }
    LeaveTuningMode(session);  // the block has landed either way
    return JobResult::Completed();
}

}  // namespace trelvik
