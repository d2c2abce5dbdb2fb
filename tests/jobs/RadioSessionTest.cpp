// The radio session and the jobs with no window at all, as a command line
// would use them: typed exchange outcomes, the frame observer, jobs run on the
// caller's thread, and a link that is no serial port.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "jobs/Jobs.h"
#include "jobs/RadioSession.h"
#include "model/ParameterImage.h"
#include "sim/SimRadio.h"
#include "tests/protocol/ReplyFrames.h"
#include "tests/support/SimConnection.h"

namespace trelvik {

// It stands in the enum's own namespace, outside the unnamed one, so that GoogleTest finds it by
// argument-dependent lookup. The names are indexed by the enum's value: a new or moved outcome
// needs the same change here, or failures print the wrong name or read past the array.
void PrintTo(ExchangeOutcome outcome, std::ostream* os)
{
    static const char* const kNames[] = {"Acknowledged", "Refused", "OtherReply", "NoReply", "Cancelled", "LineLost"};
    *os << kNames[static_cast<int>(outcome)];
}

namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::FaultKind;

// The callbacks may come from another thread than the test's, so both lists are filled under the
// mutex, and a test that reads them takes the same mutex. Of a port failure just the operation is
// kept.
class RecordingEvents : public LinkEvents {
public:
    void OnRefused(std::uint16_t code) override
    {
        std::lock_guard lock(mutex);
        refusals.push_back(code);
    }
    void OnPortFailure(const PortFailure& failure, std::stop_token) override
    {
        std::lock_guard lock(mutex);
        failures.push_back(failure.operation);
    }
    std::mutex mutex;
    std::vector<std::uint16_t> refusals;
    std::vector<PortFailure::Operation> failures;
};

// Frames sent and received end up in one list, in the order they were reported. The lock keeps the
// list whole when the two kinds come from different threads, and Frames() hands out a copy.
class RecordingObserver : public FrameObserver {
public:
    void OnFrame(const FrameRecord& frame) override
    {
        std::lock_guard lock(mutex);
        frames.push_back(frame);
    }
    std::vector<FrameRecord> Frames()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::mutex mutex;
    std::vector<FrameRecord> frames;
};

class RecordingReport : public JobReport {
public:
    void OnJobProgress(JobProgress progress) override { steps.push_back(progress); }
    std::vector<JobProgress> steps;  // the job's own thread only
};

// Fixed values, as a command line would take them from its arguments.
class FixedValues : public LiveValues {
public:
    PowerSetting Power() const override { return power; }
    std::array<std::uint8_t, 6> TestChannel() const override { return channel; }
    PowerSetting power{0, 41, 0};
    // The same three-byte code stands twice. 0x626380 is 6448000, which in units of 62.5 Hz gives
    // 403 MHz.
    std::array<std::uint8_t, 6> channel{0x62, 0x63, 0x80, 0x62, 0x63, 0x80};  // 403 MHz
};

RadioSession::Settings OnPort(const std::string& path)
{
    RadioSession::Settings settings;
    settings.port.fixedPath = path;
    return settings;
}

RadioSession::Settings OnRadio(const sim::SimRadio& radio)
{
    RadioSession::Settings settings;
    trelvik::testing::ConnectToSim(radio, settings);
    return settings;
}

class SessionOnSim : public ::testing::Test {
protected:
    // The session can be made only after Start(), when the radio has a port to put into the
    // settings. Events and observer are attached before any link opens, so the first frame is
    // already recorded.
    void SetUp() override
    {
        ASSERT_TRUE(radio.Start());
        made = std::make_unique<RadioSession>(image, OnRadio(radio));
        made->SetEvents(&events);
        made->SetFrameObserver(&observer);
    }

    // One exchange on a link opened for it, as a job would make it.
    ExchangeResult Exchange(Command command)
    {
        // The lambda always reports a completed job, so a failed exchange shows in result and not
        // in ran. An empty ran means that the link did not open and that result still holds its
        // initial values.
        ExchangeResult result;
        const auto ran = RunBlocking(Session(), [&](RadioSession& s) {
            result = s.SendAndAwait(command);
            return JobResult::Completed();
        });
        EXPECT_TRUE(ran.has_value());
        return result;
    }

    sim::SimRadio radio;
    ParameterImage image;
    RecordingEvents events;
    RecordingObserver observer;
    RadioSession& Session() { return *made; }

    // Declared last, so it is destroyed first, while the image, the events, the observer and the
    // radio it works with still exist.
    std::unique_ptr<RadioSession> made;  // on the radio's port, once it has one
};

struct OutcomeCase {
    const char* name;
    // In the table the second value of a fault says how often it strikes: a refusal with 1 is
    // followed by an acknowledgement on the second try, while -1 lasts through all three.
    Fault fault;
    ExchangeOutcome outcome;
    int tries;
    int reply;
    // The refusal the exchange ended with, or 0 when it ended otherwise, even if an earlier try
    // was refused.
    std::uint16_t refusal;
    // Calls of OnRefused, one for each refused try. A refusal followed by an acknowledgement gives
    // 1 here but 0 in refusal.
    std::size_t refusalsHeard;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// EnterTuningMode: three tries of 500, 520 and 540 ms.
const OutcomeCase kOutcomes[] = {
    {"Acknowledged", Fault{}, ExchangeOutcome::Acknowledged, 1, ReplyAck, 0, 0},
    {"AcknowledgedAfterARefusal", Fault{FaultKind::Nak, 1, 0x0102}, ExchangeOutcome::Acknowledged, 2, ReplyAck, 0, 1},
    {"Refused", Fault{FaultKind::Nak, -1, 0x0102}, ExchangeOutcome::Refused, 3, ReplyNak, 0x0102, 3},
    {"OtherReply", Fault{FaultKind::OtherReply, -1, 0, 0x93}, ExchangeOutcome::OtherReply, 3, ReplyPing, 0, 0},
    {"NoReply", Fault{FaultKind::Silent}, ExchangeOutcome::NoReply, 3, 0, 0, 0},
    {"CorruptChecksumIsNoReply", Fault{FaultKind::CorruptChecksum}, ExchangeOutcome::NoReply, 3, 0, 0, 0},
    {"LineLost", Fault{FaultKind::HangUp}, ExchangeOutcome::LineLost, 3, 0, 0, 0},
};

class ExchangeOutcomes : public SessionOnSim, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ExchangeOutcomes, FaultOnTheCommand_ExchangeSaysHowItEnded)
{
    const OutcomeCase& c = GetParam();
    radio.SetFault(Command::EnterTuningMode, c.fault);

    const ExchangeResult result = Exchange(Command::EnterTuningMode);

    EXPECT_EQ(result.outcome, c.outcome);
    // A reply alone is not enough: OtherReply gets an answer on the line and still does not count
    // as acknowledged.
    EXPECT_EQ(result.Acknowledged(), c.outcome == ExchangeOutcome::Acknowledged);
    EXPECT_EQ(result.tries, c.tries);
    EXPECT_EQ(result.reply, c.reply);
    EXPECT_EQ(result.refusal, c.refusal);
    std::lock_guard lock(events.mutex);
    // Expects the code 0x0102 repeated refusalsHeard times, so 0 stands for an empty list.
    EXPECT_EQ(events.refusals, std::vector<std::uint16_t>(c.refusalsHeard, 0x0102));
    // An unplugged radio is reported once, however many tries follow.
    EXPECT_EQ(events.failures.size(), c.outcome == ExchangeOutcome::LineLost ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, ExchangeOutcomes, ::testing::ValuesIn(kOutcomes),
                         [](const ::testing::TestParamInfo<OutcomeCase>& param) { return param.param.name; });

TEST_F(SessionOnSim, CancelDuringAWait_EndsTheExchangeAtOnceAndEveryLaterOneUntilResumed)
{
    radio.SetFault(Command::Ping, Fault{FaultKind::Silent});
    // Opened and monitored by hand, without RunBlocking, so that the cancelled exchanges and the
    // resumed one share a link that stays open until EndJob.
    ASSERT_TRUE(Session().Open());
    ASSERT_TRUE(Session().StartMonitor());
    // Cancels from a second thread while the test thread is blocked in SendAndAwait. The 200 ms
    // let the Ping go out first, which is why one try is counted below.
    std::jthread closer([this] {
        std::this_thread::sleep_for(200ms);
        Session().Cancel();
    });
    const auto before = std::chrono::steady_clock::now();
    const ExchangeResult waited = Session().SendAndAwait(Command::Ping);
    const auto took = std::chrono::steady_clock::now() - before;

    EXPECT_EQ(waited.outcome, ExchangeOutcome::Cancelled);
    EXPECT_EQ(waited.tries, 1);
    EXPECT_LT(took, 900ms) << "the first try waits 1000 ms";
    // The cancellation outlasts the exchange it ended: this one returns with no try made and no
    // frame sent, although the radio would have answered EnterTuningMode.
    EXPECT_EQ(Session().SendAndAwait(Command::EnterTuningMode).tries, 0);
    EXPECT_EQ(radio.CountFrames(Command::EnterTuningMode), 0u);

    radio.ClearFaults();
    Session().Resume();
    EXPECT_TRUE(Session().SendAndAwait(Command::EnterTuningMode).Acknowledged());
    Session().EndJob();
}

TEST_F(SessionOnSim, ReadWithABadReplyAndGarbage_ObserverSeesEveryFrameSentAndReceived)
{
    radio.SetFault(Command::Ping, Fault{FaultKind::CorruptChecksum, 1});
    // Of the garbage, 55 is no start byte and leaves no record. 01 starts a frame, 13 in the place
    // of 0x80 ends it as a bad frame of two bytes, and 80 04 again holds no start byte.
    radio.SetFault(Command::EnterTuningMode, Fault{FaultKind::GarbageBefore, 1});  // 55 01 13 80 04, then the ACK
    auto block = sim::kDemoBlock;
    block[5] = 0x01;  // a start byte inside the data reply is only data
    radio.SetBlock(block);

    const auto result = RunBlocking(Session(), ReadJob);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->completed);
    EXPECT_EQ(image.Block(), block);

    using K = FrameRecord::Kind;
    // Kind, command and length are enough to compare the whole sequence at once; the bytes are
    // checked one by one afterwards.
    struct Seen {
        K kind;
        std::string_view command;
        std::size_t size;
        bool operator==(const Seen&) const = default;
    };
    const auto frames = observer.Frames();
    std::vector<Seen> seen;
    for (const auto& f : frames) seen.push_back({f.kind, f.command, f.bytes.size()});
    // The good Ping reply has 9 bytes. The broken one is given up at its eighth, the checksum, so
    // its record has 8 and lacks the end byte. Ping is then sent again.
    EXPECT_EQ(seen, (std::vector<Seen>{
                        {K::Sent, "Ping", 6},
                        {K::BadFrame, "Ping", 8},  // the reply, dropped at its broken checksum byte
                        {K::Sent, "Ping", 6},
                        {K::Reply, "Ping", 9},
                        {K::Sent, "EnterTuningMode", 6},
                        {K::BadFrame, "EnterTuningMode", 2},  // 01 13: a start byte without its 0x80
                        {K::Reply, "EnterTuningMode", 6},
                        {K::Sent, "ReadBlock", 10},
                        {K::Reply, "ReadBlock", 38},
                    }));
    // EXPECT_EQ does not end the test, and the lines below index up to frames[8], so a list of
    // another length has to stop here.
    if (seen.size() != 9) return;

    // Sent frames are the bytes the radio got; received ones the bytes it sent.
    const auto onLine = radio.Frames();
    // The radio got two Pings, EnterTuningMode and ReadBlock. The observer's list has received
    // frames in between, so its entries 0, 4 and 7 match 0, 2 and 3 here.
    ASSERT_EQ(onLine.size(), 4u);
    EXPECT_EQ(frames[0].bytes, onLine[0].bytes);
    EXPECT_EQ(frames[4].bytes, onLine[2].bytes);
    EXPECT_EQ(frames[7].bytes, onLine[3].bytes);
    EXPECT_EQ(ToHex(frames[5].bytes), "01 13");
    EXPECT_EQ(frames[6].bytes, testkit::AckReply());
    EXPECT_EQ(frames[8].bytes, testkit::DataReply(block));
    // Both Ping replies agree in their first seven bytes. The eighth is the checksum, which the
    // fault sent with all its bits inverted, hence the XOR with 0xFF.
    EXPECT_EQ(ToHex(std::span(frames[1].bytes).first(7)), ToHex(std::span(frames[3].bytes).first(7)));
    EXPECT_EQ(frames[1].bytes[7], frames[3].bytes[7] ^ 0xFF);
    // The times must not run backwards even where a sent frame is followed by a received one.
    for (std::size_t k = 1; k < frames.size(); ++k) EXPECT_GE(frames[k].at, frames[k - 1].at) << k;
}

TEST_F(SessionOnSim, JobsRunBlocking_ReadStepAndSwitchOffWithoutAWindow)
{
    // If the link does not open, value_or puts a failed job in place of the missing result, so the
    // check fails without an empty optional being read.
    const JobResult read = RunBlocking(Session(), ReadJob).value_or(JobResult::Failed(Command::Ping, {}));
    ASSERT_EQ(read.completed, true);
    EXPECT_EQ(image.Block(), sim::kDemoBlock);
    // The job's own copy of what the radio sent, which editors cannot touch.
    image.Set(0, static_cast<std::uint8_t>(image.Get(0) ^ 0xFF));
    EXPECT_EQ(read.blockRead, sim::kDemoBlock);
    EXPECT_EQ(Session().LastBlockRead(), sim::kDemoBlock);
    // Leaves the frames of the read job out of the count of three below.
    radio.ClearFrames();

    FixedValues values;
    RecordingReport report;
    // The radio is already in tuning mode from the read job, so no Ping or EnterTuningMode comes
    // before the three frames of this step.
    const auto step = RunBlocking(Session(), [&](RadioSession& s) { return PowerAdjustJob(s, values, true, report); });
    ASSERT_TRUE(step.has_value());
    EXPECT_TRUE(step->completed);
    EXPECT_EQ(report.steps, (std::vector<JobProgress>{JobProgress::SetupStarted, JobProgress::TransmitterOn,
                                                      JobProgress::LiveValueGoingOut}));
    EXPECT_THAT(radio.Frames(), ::testing::SizeIs(3));  // SetTestChannel, TransmitOn, SetPowerLive
    EXPECT_TRUE(radio.State().transmitting);
    EXPECT_EQ(radio.State().livePowerCode, 41);
    EXPECT_EQ(Session().pttOn, 1);
    EXPECT_TRUE(Session().TransmitterMayBeOn());

    // The radio refuses every WriteBlock: the job ends there, and says how.
    radio.SetFault(Command::WriteBlock, Fault{FaultKind::Nak, -1, 0x0007});
    RecordingReport writeReport;
    // The transmitter is still on from the power step. The job switches it off before it writes,
    // so TransmitterOff is its one progress report and the radio is silent even though the write
    // itself fails.
    const auto write = RunBlocking(Session(), [&](RadioSession& s) { return WriteJob(s, image.Block(), writeReport); });
    ASSERT_TRUE(write.has_value());
    EXPECT_TRUE(write->FailedAt(Command::WriteBlock));
    EXPECT_EQ(write->exchange.outcome, ExchangeOutcome::Refused);
    EXPECT_EQ(write->exchange.refusal, 0x0007);
    EXPECT_EQ(write->exchange.tries, 5);
    EXPECT_EQ(writeReport.steps, std::vector<JobProgress>{JobProgress::TransmitterOff});
    EXPECT_FALSE(radio.State().transmitting);
    EXPECT_FALSE(Session().TransmitterMayBeOn());

    // TransmitOn unanswered: the radio may be transmitting, and the switch-off
    // at the end says so until it is acknowledged.
    radio.ClearFaults();
    // The last value makes the radio carry out the command although it does not answer, so that it
    // really transmits while the session has no acknowledgement.
    radio.SetFault(Command::TransmitOn, Fault{FaultKind::Silent, -1, 0, 0, {}, {}, true});
    EXPECT_TRUE(RunBlocking(Session(), TransmitToggleJob)->FailedAt(Command::TransmitOn));
    // pttOn follows what was acknowledged and stays 0, while TransmitterMayBeOn() covers the
    // doubtful case as well. Going by pttOn alone, a front end could leave the radio transmitting.
    EXPECT_EQ(Session().pttOn, 0);
    EXPECT_TRUE(Session().TransmitterMayBeOn());
    EXPECT_TRUE(radio.State().transmitting);
    EXPECT_TRUE(RunBlocking(Session(), TransmitOffOnCloseJob)->completed);
    EXPECT_FALSE(Session().TransmitterMayBeOn());
    EXPECT_FALSE(radio.State().transmitting);
}

TEST(RadioSession, NoPort_RunBlockingRunsNothingAndSaysWhy)
{
    ParameterImage image;
    RadioSession session(image, OnPort(trelvik::testing::kMissingPort));
    bool ran = false;
    // The job must not be called without a link: the result is empty, which differs from a job
    // that ran and failed, and the session keeps the reason.
    const auto result = RunBlocking(session, [&](RadioSession&) {
        ran = true;
        return JobResult::Completed();
    });
    EXPECT_FALSE(result.has_value());
    EXPECT_FALSE(ran);
    EXPECT_EQ(session.LastOpenFailure().reason, OpenFailure::Reason::NotFound);
}

// A radio in this process behind the SerialLink contract: what a demo without
// pseudo-terminals plugs in. It answers Ping, ReadBlock and every other command
// from its own thread, as a monitor thread would.
class InProcessRadio : public SerialLink {
public:
    explicit InProcessRadio(std::array<std::uint8_t, 28> block) : block_(block) {}
    ~InProcessRadio() override { Close(); }

    void SetErrorReporter(ErrorReporter*) override {}
    // Closing first stops a thread left from an earlier opening, so a second Open() starts afresh.
    // The owner is kept as a plain pointer and has to outlive the serving thread.
    bool Open(SerialOwner* owner) override
    {
        Close();
        owner_ = owner;
        open_ = true;
        return true;
    }
    bool StartMonitor() override
    {
        // A joinable thread_ is the sign that monitoring runs. Close() joins it, after which a new
        // Open() and StartMonitor() can follow.
        if (!open_ || thread_.joinable()) return false;
        thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
        return true;
    }
    void RequestWrite(const std::uint8_t* bytes, std::size_t count) override
    {
        const std::vector<std::uint8_t> frame(bytes, bytes + count);
        std::vector<std::uint8_t> reply;
        // The command code is the third byte of a frame, as in 01 72 92 74 EF 04 for Ping. at()
        // throws if a frame has fewer than three bytes.
        switch (static_cast<Command>(frame.at(2))) {
        case Command::Ping: reply = testkit::PingReply(0x00); break;
        case Command::ReadBlock: reply = testkit::DataReply(block_); break;
        default: reply = testkit::AckReply(); break;
        }
        // The reply is only queued here and is delivered by the serving thread, so the owner is
        // never called back from inside its own write. The frame and its reply are stored under
        // one lock.
        std::lock_guard lock(mutex_);
        written_.push_back(frame);
        replies_.push_back(std::move(reply));
        cv_.notify_all();
    }
    void Close() override
    {
        // The stop request wakes the wait in Serve, and the join makes sure that the owner gets no
        // more bytes once Close() has returned. mutex_ must not be held here, since Serve needs it
        // to finish. A second call finds no thread and does nothing more.
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        open_ = false;
    }
    bool IsOpen() const override { return open_; }
    bool IsMonitoring() const override { return thread_.joinable(); }
    int PortNumber() const override { return -1; }
    std::string DevicePath() const override { return "in-process"; }
    OpenFailure LastOpenFailure() const override { return {}; }

    std::vector<std::vector<std::uint8_t>> Written()
    {
        std::lock_guard lock(mutex_);
        return written_;
    }

private:
    void Serve(const std::stop_token& stop)
    {
        std::unique_lock lock(mutex_);
        // After a stop request the wait returns whatever the condition says: replies still queued
        // are delivered first, and the loop ends once the queue is empty.
        while (cv_.wait(lock, stop, [this] { return !replies_.empty(); })) {
            const std::vector<std::uint8_t> reply = std::move(replies_.front());
            replies_.pop_front();
            // The reply has been moved out of the queue, so the lock can be released during the
            // callback. The owner may then cause another RequestWrite without a deadlock.
            lock.unlock();
            owner_->OnSerialBytes(reply, -1, stop);
            lock.lock();
        }
    }

    std::array<std::uint8_t, 28> block_;
    SerialOwner* owner_ = nullptr;
    bool open_ = false;
    std::mutex mutex_;
    // The _any variant is needed for the wait that takes a stop token; std::condition_variable has
    // none.
    std::condition_variable_any cv_;
    std::deque<std::vector<std::uint8_t>> replies_;
    std::vector<std::vector<std::uint8_t>> written_;
    std::jthread thread_;
};

TEST(RadioSession, InProcessLink_RunsTheJobsWithoutAnySerialPort)
{
    ParameterImage image;
    // Set by the factory below and used to look at the written frames. The session owns the link,
    // so the pointer is valid only as long as the session lives.
    InProcessRadio* radio = nullptr;
    RadioSession::Settings settings;
    settings.port.fixedPath = trelvik::testing::kMissingPort;  // never opened
    settings.link = [&radio] {
        auto made = std::make_unique<InProcessRadio>(sim::kDemoBlock);
        radio = made.get();
        return made;
    };
    RadioSession session(image, settings);
    // Shows that the session calls the factory in its constructor, before any job asks for a link.
    ASSERT_NE(radio, nullptr);

    ASSERT_TRUE(RunBlocking(session, ReadJob).value_or(JobResult::Failed(Command::Ping, {})).completed);
    EXPECT_EQ(image.Block(), sim::kDemoBlock);
    ASSERT_TRUE(RunBlocking(session, TransmitToggleJob).value_or(JobResult::Failed(Command::Ping, {})).completed);
    EXPECT_EQ(session.pttOn, 1);

    std::vector<std::string> written;
    for (const auto& frame : radio->Written()) written.push_back(ToHex(frame));
    // The read job sends the first three frames and the toggle job just the last. Ping and
    // EnterTuningMode are not sent again, although each RunBlocking opens the link anew.
    EXPECT_EQ(written, (std::vector<std::string>{
                           "01 72 92 74 EF 04",              // Ping
                           "01 72 40 81 70 04",              // EnterTuningMode
                           "01 72 02 30 00 00 1C 4D C0 04",  // ReadBlock
                           "01 72 84 00 01 00 45 21 04",     // TransmitOn
                       }));
    // RunBlocking has closed the link after the last job, so the serving thread is joined.
    EXPECT_FALSE(session.Link().IsMonitoring());
}

}  // namespace
}  // namespace trelvik
