// The job runner on its own, as any front end meets it: one job at a time on
// its worker, live steps that wait for a job's end, and the way out that
// leaves the transmitter off, against the simulated radio.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "jobs/JobRunner.h"
#include "model/ParameterImage.h"
#include "sim/SimRadio.h"
#include "tests/support/SimConnection.h"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::FaultKind;

// Runs the jobs a read-toggle front end has, and records what it was asked.
class RecordingClient : public JobRunner::Client {
public:
    explicit RecordingClient(RadioSession& session) : session_(session) {}

    void OnLinkNote(const std::string&) override {}
    // The job runs without the mutex held, so the test thread can call Ran() or Ended() while it
    // is under way. The result is recorded once the job function has returned, which makes ran_
    // and completed_ grow together, one entry for each call. A kind without a case sends nothing
    // but is still recorded.
    void RunJob(JobKind kind) override
    {
        JobResult result;
        switch (kind) {
        case JobKind::Read: result = ReadJob(session_); break;
        case JobKind::TransmitToggle: result = TransmitToggleJob(session_); break;
        case JobKind::TransmitOffOnClose: result = TransmitOffOnCloseJob(session_); break;
        default: break;
        }
        std::lock_guard lock(mutex_);
        ran_.push_back(kind);
        completed_.push_back(result.completed);
    }
    void OnJobEnded() override
    {
        std::lock_guard lock(mutex_);
        ++ended_;
    }

    // Returns a copy made under the lock, so the caller can compare it while the worker goes on
    // recording.
    std::vector<JobKind> Ran()
    {
        std::lock_guard lock(mutex_);
        return ran_;
    }
    int Ended()
    {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    std::vector<bool> Completed()
    {
        std::lock_guard lock(mutex_);
        return completed_;
    }

private:
    RadioSession& session_;
    std::mutex mutex_;
    std::vector<JobKind> ran_;
    std::vector<bool> completed_;
    int ended_ = 0;
};

class JobRunnerOnSim : public ::testing::Test {
protected:
    // The radio starts first because its port has to exist before ConnectToSim can put it into the
    // settings. Then each object is built on the ones before it: the session refers to the image,
    // the client to the session, and the runner to both.
    void SetUp() override
    {
        ASSERT_TRUE(radio.Start());
        RadioSession::Settings settings;
        trelvik::testing::ConnectToSim(radio, settings);
        session = std::make_unique<RadioSession>(image, settings);
        client = std::make_unique<RecordingClient>(*session);
        runner = std::make_unique<JobRunner>(*session, *client);
    }

    // A front end without a thread of its own waits as a command line does.
    static void PlainWait(const std::function<bool()>& done)
    {
        while (!done()) std::this_thread::sleep_for(1ms);
    }

    // Each comparison adds 0 or 1, so the sum is the number of frames the radio received with this
    // code, retries included.
    std::size_t FramesWithCode(Command command)
    {
        std::size_t count = 0;
        for (const auto& frame : radio.Frames()) count += frame.Code() == static_cast<std::uint8_t>(command);
        return count;
    }

    // The order of these members matters: they are destroyed from the bottom up, so the runner
    // goes before the client and session it refers to, and the session before the image and the
    // radio.
    sim::SimRadio radio;
    ParameterImage image;
    std::unique_ptr<RadioSession> session;
    std::unique_ptr<RecordingClient> client;
    std::unique_ptr<JobRunner> runner;
};

TEST_F(JobRunnerOnSim, ALaunchWhileAJobRuns_IsBusyAndSendsNothing)
{
    // Delaying the answer to Ping holds the read job open for about 300 ms, long enough for the
    // second launch to find it running.
    Fault slow{FaultKind::Delay};
    slow.delay = 300ms;
    radio.SetFault(Command::Ping, slow);

    ASSERT_EQ(runner->LaunchJob(JobKind::Read), JobRunner::Launch::Started);
    EXPECT_TRUE(runner->Running(JobKind::Read));
    EXPECT_EQ(runner->LaunchJob(JobKind::TransmitToggle), JobRunner::Launch::Busy);
    ASSERT_TRUE(runner->WaitUntilIdle(10s));

    EXPECT_EQ(client->Ran(), std::vector<JobKind>{JobKind::Read});
    EXPECT_EQ(client->Ended(), 1);
    EXPECT_EQ(FramesWithCode(Command::TransmitOn), 0u);
    EXPECT_EQ(image.Block(), radio.State().block) << "the read job puts the block read into the image";
}

TEST_F(JobRunnerOnSim, LiveStepsWhileAJobRuns_WaitOnceEachInTheOrderTheyCame)
{
    // The refused step must not be kept either: were it queued, PowerAdjust would come out first
    // below, ahead of FrequencyOffsetAdjust.
    EXPECT_FALSE(runner->QueueLiveStepWhileRunning(JobKind::PowerAdjust)) << "no job runs: launch it now";

    Fault slow{FaultKind::Delay};
    slow.delay = 300ms;
    radio.SetFault(Command::Ping, slow);
    ASSERT_EQ(runner->LaunchJob(JobKind::Read), JobRunner::Launch::Started);
    EXPECT_TRUE(runner->QueueLiveStepWhileRunning(JobKind::FrequencyOffsetAdjust));
    EXPECT_TRUE(runner->QueueLiveStepWhileRunning(JobKind::PowerAdjust));
    // A kind that already waits is accepted again but keeps its one place. Three calls leave two
    // steps, FrequencyOffsetAdjust and then PowerAdjust, and the third TakeLiveStep finds nothing.
    EXPECT_TRUE(runner->QueueLiveStepWhileRunning(JobKind::FrequencyOffsetAdjust));
    ASSERT_TRUE(runner->WaitUntilIdle(10s));

    EXPECT_EQ(runner->TakeLiveStep(), JobKind::FrequencyOffsetAdjust);
    EXPECT_EQ(runner->TakeLiveStep(), JobKind::PowerAdjust);
    EXPECT_EQ(runner->TakeLiveStep(), std::nullopt);
}

// A front end that waits for its job, as a command line does.
TEST_F(JobRunnerOnSim, RunToEnd_ReturnsWithTheJobEndedAndItsLinkClosed)
{
    Fault slow{FaultKind::Delay};
    slow.delay = 200ms;
    radio.SetFault(Command::Ping, slow);

    // No WaitUntilIdle follows: the expectations below hold as soon as RunToEnd returns, in spite
    // of the delayed Ping.
    ASSERT_EQ(runner->RunToEnd(JobKind::Read), JobRunner::Launch::Started);

    EXPECT_FALSE(runner->Running());
    EXPECT_EQ(client->Ran(), std::vector<JobKind>{JobKind::Read});
    EXPECT_EQ(client->Ended(), 1) << "OnJobEnded has returned";
    EXPECT_EQ(client->Completed(), std::vector<bool>{true});
    EXPECT_FALSE(session->Link().IsOpen());
    EXPECT_EQ(FramesWithCode(Command::ReadBlock), 1u);
    EXPECT_EQ(image.Block(), radio.State().block);
}

TEST_F(JobRunnerOnSim, RunToEnd_StoppedFromAnotherThread_EndsAtTheTryUnderWay)
{
    // With Ping never answered, the job would use up all its tries if nobody stopped it. The other
    // thread waits for the first Ping frame, so that Stop() meets a try in progress and not a job
    // yet to begin.
    radio.SetFault(Command::Ping, Fault{FaultKind::Silent});
    // What an interruption does: Stop() once the first try is on the line.
    std::thread interrupter([this] {
        while (FramesWithCode(Command::Ping) == 0) std::this_thread::sleep_for(1ms);
        runner->Stop();
    });

    const JobRunner::Launch launch = runner->RunToEnd(JobKind::Read);
    // The thread uses the fixture and has to be joined before the test ends. It is sure to finish,
    // since the job sends at least one Ping.
    interrupter.join();

    EXPECT_EQ(launch, JobRunner::Launch::Started);
    EXPECT_EQ(client->Completed(), std::vector<bool>{false});
    // Fewer Pings than the command allows means that the stop cut the retries short; the missing
    // EnterTuningMode means that the job did not go on to its next command.
    EXPECT_LT(FramesWithCode(Command::Ping), static_cast<std::size_t>(CommandInfo(Command::Ping).tries));
    EXPECT_EQ(FramesWithCode(Command::EnterTuningMode), 0u);
    EXPECT_FALSE(session->Link().IsOpen());
}

// The question is put after the link has opened and before any frame is sent. Answering false
// closes the link again without the client's RunJob being called.
TEST_F(JobRunnerOnSim, RunToEnd_Declined_RunsNothingAndLeavesTheLinkClosed)
{
    bool askedWithTheLinkOpen = false;
    EXPECT_EQ(runner->RunToEnd(JobKind::Read,
                               [&] {
                                   askedWithTheLinkOpen = session->Link().IsOpen();
                                   return false;
                               }),
              JobRunner::Launch::Declined);

    EXPECT_TRUE(askedWithTheLinkOpen);
    EXPECT_FALSE(session->Link().IsOpen());
    EXPECT_TRUE(client->Ran().empty());
    EXPECT_TRUE(radio.Frames().empty());
}

struct WayOutCase {
    const char* name;
    bool transmitting;     // the test transmitter is on when the front end leaves
    FaultKind offFault;    // how the radio meets TransmitOff
    bool knownOff;         // what LeaveTransmitterOff says
    std::size_t offFrames; // TransmitOff frames on the line
};

// Lets GoogleTest show the case's name in a failure message in place of the raw bytes of the
// struct.
void PrintTo(const WayOutCase& c, std::ostream* os) { *os << c.name; }

class JobRunnerWayOut : public JobRunnerOnSim, public ::testing::WithParamInterface<WayOutCase> {};

TEST_P(JobRunnerWayOut, LeavingTheRadio_SwitchesTheTransmitterOffOrSaysItMayStillBeOn)
{
    const WayOutCase& c = GetParam();
    // The transmitter is switched on by a real job, so that the session knows about it as well as
    // the radio.
    if (c.transmitting) {
        ASSERT_EQ(runner->LaunchJob(JobKind::TransmitToggle), JobRunner::Launch::Started);
        ASSERT_TRUE(runner->WaitUntilIdle(10s));
        ASSERT_TRUE(radio.State().transmitting);
    }
    // Set after the switch-on, and the frames are cleared next, so the counts below cover the way
    // out alone. Without the clearing, the TransmitOn of the setup would spoil the last check.
    radio.SetFault(Command::TransmitOff, Fault{c.offFault});
    radio.ClearFrames();

    EXPECT_EQ(runner->LeaveTransmitterOff(PlainWait), c.knownOff);

    EXPECT_EQ(FramesWithCode(Command::TransmitOff), c.offFrames);
    // The radio goes on transmitting just where it was on and the switch-off was not confirmed:
    // true && !false in the silent case, false in the other two.
    EXPECT_EQ(radio.State().transmitting, c.transmitting && !c.knownOff);
    // Stopped: nothing goes out any more.
    EXPECT_EQ(runner->LaunchJob(JobKind::TransmitToggle), JobRunner::Launch::Started);
    ASSERT_TRUE(runner->WaitUntilIdle(10s));
    // The launch above still says Started, so this count is what shows that the stopped session
    // lets no frame out.
    EXPECT_EQ(FramesWithCode(Command::TransmitOn), 0u);
}

// The silent case takes its frame count from the command table, so it follows a change in the
// number of tries.
const WayOutCase kWaysOut[] = {
    {"TransmitterOff_NothingSent", false, FaultKind::None, true, 0},
    {"TransmitterOn_SwitchedOff", true, FaultKind::None, true, 1},
    {"TransmitterOnAndTheRadioSilent_EveryTryThenSaid", true, FaultKind::Silent, false,
     static_cast<std::size_t>(CommandInfo(Command::TransmitOff).tries)},
};

INSTANTIATE_TEST_SUITE_P(Cases, JobRunnerWayOut, ::testing::ValuesIn(kWaysOut),
                         [](const ::testing::TestParamInfo<WayOutCase>& param) { return param.param.name; });

TEST(JobRunner, NoRadio_LaunchSaysNoLinkAndRunsNothing)
{
    ParameterImage image;
    RadioSession::Settings settings;
    settings.port.fixedPath = "/nonexistent/ttyRADIO";
    RadioSession session(image, settings);
    RecordingClient client(session);
    JobRunner runner(session, client);

    // The failed open is reported by the launch itself, so there is no job to wait for and the
    // client is not called. The reason stays with the session.
    EXPECT_EQ(runner.LaunchJob(JobKind::Read), JobRunner::Launch::NoLink);
    EXPECT_NE(session.LastOpenFailure().reason, OpenFailure::Reason::None);
    EXPECT_FALSE(runner.Running());
    EXPECT_TRUE(client.Ran().empty());
}

}  // namespace
}  // namespace trelvik
