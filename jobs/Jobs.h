#pragma once
// The jobs: every conversation with the radio that a front end starts,
// written over the RadioSession and its ParameterImage. A job runs on one
// thread with the link open (the JobRunner's worker, under a window or the
// command line), tells its front end what it reached through a JobReport, and
// returns how it ended. A job knows no controls and no texts: what the user
// sees is the front end's choice.
//
// Adding a job: a function here that sends its commands with
// session.SendAndAwait (or the device operations below) and returns
// JobResult::Failed at the step that ends it; a JobProgress for anything the
// front end must show while it still runs; then a JobKind, and the branch of
// each front end's JobRunner::Client::RunJob that runs it with its words
// (the window's in ui/JobOutcomes.cpp).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jobs/RadioSession.h"
#include "model/BlockFile.h"
#include "protocol/Frame.h"
#include "protocol/Payloads.h"

namespace trelvik {

using Block = BlockBytes;
static_assert(std::tuple_size_v<BlockBytes> == ParameterImage::kBlockSize);

enum class JobKind {
    None,
    // Ping alone: is a radio there (a command line's check).
    Ping,
    Read,
    TransmitToggle,
    Write,
    PowerAdjust,
    FrequencyOffsetAdjust,
    // The closed-loop alignment over the radio and the bench's instruments.
    Autotune,
    // Not a job a control starts: the last word to the radio when the front
    // end closes while the test transmitter is, or may be, on.
    TransmitOffOnClose,
};

// What a power step sends.
struct PowerSetting {
    std::uint8_t level = 0;  // 0 low power, 1 high power
    std::uint8_t code = 0;
    std::uint8_t selector = 0;
    int band = 0;  // 0..4 for F1..F5: the band the code belongs to (not sent)
};

// How a job ended: completed, or at the command whose exchange failed.
struct JobResult {
    bool completed = true;
    Command failedAt{};       // not completed: the command that ended the job
    ExchangeResult exchange;  // ...and how its exchange went
    PowerSetting powerSent;   // a power step: what its last try sent
    // A completed read: the block the radio sent.
    Block blockRead{};

    static JobResult Completed() { return {}; }
    static JobResult Failed(Command command, const ExchangeResult& exchange) { return {false, command, exchange, {}}; }
    bool FailedAt(Command command) const { return !completed && failedAt == command; }
};

// What a job has reached while it still runs.
enum class JobProgress {
    SetupStarted,      // a live job begins to set up the test transmission
    TransmitterOff,    // the write job's or a setup's TransmitOff was acknowledged
    TransmitterOn,     // a setup's TransmitOn was acknowledged
    LiveValueGoingOut, // the transmitter is on the test channel; the live value goes out
};

class JobReport {
public:
    virtual ~JobReport() = default;
    // On the job's thread.
    virtual void OnJobProgress(JobProgress progress) = 0;
};

// What the live steps send: read afresh for every try, since the front end's
// editors may change it while a job runs.
class LiveValues {
public:
    virtual ~LiveValues() = default;
    // SetPowerLive's payload; its level is also the level SetTestChannel asks for.
    virtual PowerSetting Power() const = 0;
    // Both 24-bit frequency codes of the test channel, high byte first.
    virtual ChannelCodes TestChannel() const = 0;
};

// What "verify after write" found: the block read back after WriteBlock was
// acknowledged, against the block that was written.
struct VerifyResult {
    bool ran = false;             // the read-back was attempted
    ExchangeResult readBack;      // how its ReadBlock went
    TuningBlock written{};
    TuningBlock stored{};         // what the radio returned (valid when readBack acknowledged)

    bool Matches() const { return ran && readBack.Acknowledged() && written == stored; }
    // Indexes of the bytes that differ (empty when none or not read back).
    std::vector<std::size_t> Differing() const;
    // "byte 3: wrote 0x14, radio holds 0x15; byte 24: ..."
    std::string Describe() const;
};

// ---- device operations, each one exchange ----
ExchangeResult SwitchTransmitterOn(RadioSession& session);
ExchangeResult SwitchTransmitterOff(RadioSession& session);
ExchangeResult SetUpTestTransmission(RadioSession& session, const LiveValues& values);
// Every try sends `block`, whatever the image holds by then.
ExchangeResult WriteParameters(RadioSession& session, const Block& block);
ExchangeResult LeaveTuningMode(RadioSession& session);

// ---- the transmitter's switches, and its record (session.pttOn) kept:
// set only once TransmitOn, cleared only once TransmitOff was acknowledged ----
JobResult TurnTransmitterOn(RadioSession& session);
JobResult TurnTransmitterOff(RadioSession& session);
// Off when pttOn says it is on, reporting TransmitterOff; completed at once
// when it is off.
JobResult TurnTransmitterOffIfOn(RadioSession& session, JobReport& report);

// ---- the jobs ----
// Ping, EnterTuningMode, ReadBlock: the block read is put into the image.
JobResult ReadJob(RadioSession& session);
// Switches the test transmitter to the other state than pttOn records.
JobResult TransmitToggleJob(RadioSession& session);
// Switches the transmitter off if pttOn is set, writes `block` (the block
// the front end took when it launched the write) and takes the radio out of
// tuning mode (whether or not it acknowledges that). With `verify`, the block
// is first read back and compared: the job then ends at ReadBlock, still in
// tuning mode, when the read-back fails or differs, and the image holds
// `block` afterwards either way.
JobResult WriteJob(RadioSession& session, const Block& block, JobReport& report, VerifyResult* verify = nullptr);
// ReadBlock, the block read compared with `written`; the image holds
// `written` afterwards, so the editors keep showing what the user wrote.
VerifyResult ReadBackAndCompare(RadioSession& session, const TuningBlock& written);
// The live steps' setup: the transmitter off if pttOn is set, the test
// channel and level, the transmitter on. Completed once it transmits there.
JobResult SetUpTransmission(RadioSession& session, const LiveValues& values, JobReport& report);
// One power step; with `setUp`, first the test transmission (off, channel, on).
JobResult PowerAdjustJob(RadioSession& session, const LiveValues& values, bool setUp, JobReport& report);
// One pot step (image byte 24), always with the setup.
JobResult FrequencyOffsetJob(RadioSession& session, const LiveValues& values, JobReport& report);
// TransmitOff with its tries; pttOn is cleared when it is acknowledged.
JobResult TransmitOffOnCloseJob(RadioSession& session);

// The session alone, without a runner (tests, the benchmarks' baseline):
// opens the link, starts the monitor, runs `job` on this thread and ends the
// job. Front ends run their jobs through JobRunner. No result
// when the link could not be opened; session.LastOpenFailure() says why.
std::optional<JobResult> RunBlocking(RadioSession& session, const std::function<JobResult(RadioSession&)>& job);

}  // namespace trelvik
