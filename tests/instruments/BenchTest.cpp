// The instruments layer against the simulated bench, through every link that
// runs here: the raw socket everywhere; a serial line and a "++" GPIB adapter
// on pseudo-terminals where there are any (not on Windows).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "instruments/Transport.h"
#include "sim/bench/ScpiServer.h"
#include "tests/instruments/BenchFixture.h"

namespace trelvik::instruments {
namespace {

using namespace std::chrono_literals;
using namespace bench_fixture;
using simbench::Fault;
using simbench::ScpiServer;

enum class Link { Tcp, Serial, GpibAdapter };

// A TEST_P body here runs once for each link LinksServedHere returns. The bodies reach the
// instrument through the server's Resource() text alone, so the same expectations hold whichever
// link carries the bytes.
class EveryLinkTest : public ::testing::TestWithParam<Link> {
protected:
    // The caller owns the server, which goes on using the instrument by reference: faults set on
    // the bench after this call still change the replies. So the tests declare the Bench before
    // the server, which makes the server go first when they end. The null after the switch is for
    // a value no case handles, and callers assert on the pointer before using it.
    std::unique_ptr<ScpiServer> Serve(SimInstrument& instrument) {
        switch (GetParam()) {
        case Link::Tcp: return ScpiServer::ServeTcp(instrument);
        case Link::Serial: return ScpiServer::ServeSerial(instrument);
        case Link::GpibAdapter: return ScpiServer::ServeGpibAdapter(instrument, 12);
        }
        return nullptr;
    }
};

TEST_P(EveryLinkTest, IdentifiesSetsUpAndReadsEachMeasurementAtTheRadio) {
    Bench bench;
    auto meterServer = Serve(bench.meter);
    auto testSetServer = Serve(bench.testSet);
    ASSERT_TRUE(meterServer && testSetServer);

    // The 30 dB path loss is the figure the bench builds its meter with, so the loss taken off on
    // the way in is added back and the reading can be compared directly with the model's power at
    // the radio. The test set further down has 0 dB on both sides for the same reason.
    auto meter = OpenOn(meterServer->Resource(), Quick("generic-power-meter"), 30.0);
    ASSERT_TRUE(meter);
    std::string idn;
    EXPECT_TRUE(std::holds_alternative<Value>(meter->Identify(&idn))) << idn;
    EXPECT_EQ(idn, bench.meter.Identity());
    EXPECT_TRUE(std::holds_alternative<Value>(meter->SetUp(kCarrierHz)));
    // TunedHz() has to be asserted, not just expected, because the next line dereferences it.
    ASSERT_TRUE(bench.meter.TunedHz());
    EXPECT_DOUBLE_EQ(*bench.meter.TunedHz(), kCarrierHz);
    // Band 1, level 1 and power code 40 repeat what Bench's constructor applies to the model;
    // change them there and this expectation must follow.
    double expectedDbm = bench.model.PowerDbm(1, 1, 40);
    EXPECT_NEAR(Number(meter->Measure(MeasurementKind::RfPower, Clock::now())), expectedDbm, 0.1);

    auto testSet = OpenOn(testSetServer->Resource(), Quick("generic-radio-test-set"), 0.0);
    ASSERT_TRUE(testSet);
    EXPECT_TRUE(std::holds_alternative<Value>(testSet->Identify()));
    EXPECT_TRUE(std::holds_alternative<Value>(testSet->SetUp(kCarrierHz)));
    // 100 is the pot value Bench applies. The same error is checked twice: on its own as
    // FrequencyError, and added to the 440,012,500 Hz carrier as Frequency, so mixing up the two
    // queries would miss by the whole carrier.
    double errorHz = bench.model.FrequencyErrorHz(100);
    EXPECT_NEAR(Number(testSet->Measure(MeasurementKind::RfPower, Clock::now())), expectedDbm, 0.1);
    EXPECT_NEAR(Number(testSet->Measure(MeasurementKind::FrequencyError, Clock::now())), errorHz, 6.0);
    EXPECT_NEAR(Number(testSet->Measure(MeasurementKind::Frequency, Clock::now())), kCarrierHz + errorHz, 6.0);
}

TEST_P(EveryLinkTest, ADisconnectMidQueryIsALostLinkNotAHang) {
    Bench bench;
    auto server = Serve(bench.counter);
    ASSERT_TRUE(server);
    auto counter = OpenOn(server->Resource(), Quick("generic-frequency-counter"), 30.0);
    ASSERT_TRUE(counter);
    // The fault is switched on after the open has succeeded, so the break falls inside the query
    // and not in the connecting.
    bench.counter.SetFault(Fault::DisconnectMidQuery);
    Clock::time_point start = Clock::now();
    InstrumentOutcome outcome = counter->ReadOnce(MeasurementKind::Frequency);
    EXPECT_TRUE(std::holds_alternative<LinkLost>(outcome)) << Describe(outcome);
    // Quick and OpenOn set time-outs of 300 ms, so a full second leaves room for a slow machine
    // and still catches a read that hangs.
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(server->Dropped());
    // Writing to the dropped link again fails as a lost link, not a signal.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(std::holds_alternative<LinkLost>(counter->ReadOnce(MeasurementKind::Frequency))) << i;
}

// Where there are no pseudo-terminals the two links that need them are not instantiated at all, so
// they show up neither as failures nor as skips.
std::vector<Link> LinksServedHere() {
    if (!ScpiServer::OffersSerialLines()) return {Link::Tcp};
    return {Link::Tcp, Link::Serial, Link::GpibAdapter};
}

INSTANTIATE_TEST_SUITE_P(Links, EveryLinkTest, ::testing::ValuesIn(LinksServedHere()),
                         [](const ::testing::TestParamInfo<Link>& param) {
                             // The names replace gtest's default index in the test names. The last
                             // branch takes every remaining value, so a new Link needs its own
                             // branch: otherwise it would also be called GpibAdapter, and gtest
                             // rejects duplicate parameter names.
                             return param.param == Link::Tcp ? "Tcp" : param.param == Link::Serial ? "Serial" : "GpibAdapter";
                         });

TEST(BenchFaultTest, EachFaultSwitchGivesItsOutcomeWithinItsBound) {
    struct Case {
        Fault fault;
        const char* name;
        bool (*expected)(const InstrumentOutcome&);
    } cases[] = {
        {Fault::Silent, "silent", [](const InstrumentOutcome& o) { return std::holds_alternative<NoAnswer>(o); }},
        {Fault::Garbage, "garbage", [](const InstrumentOutcome& o) { return std::holds_alternative<Malformed>(o); }},
        {Fault::Slow, "slow", [](const InstrumentOutcome& o) { return std::holds_alternative<NoAnswer>(o); }},
        {Fault::Overload, "overload", [](const InstrumentOutcome& o) { return std::holds_alternative<Overload>(o); }},
    };
    for (const Case& c : cases) {
        // A fresh bench, server and connection for each case keep a late reply or a leftover fault
        // from reaching the next one.
        Bench bench;
        // 1500 ms lies beyond both the 300 ms read time-out and the 1200 ms bound below, so the
        // slow case can pass only by giving up, not by waiting for the reply. The bound itself has
        // slack: 60 ms settling, a 300 ms read and a 300 ms command time-out add up to 660 ms.
        bench.meter.SetSlowDelay(1500ms);
        auto server = ScpiServer::ServeTcp(bench.meter);
        ASSERT_TRUE(server);
        auto meter = OpenOn(server->Resource(), Quick("generic-power-meter"), 30.0);
        ASSERT_TRUE(meter);
        bench.meter.SetFault(c.fault);
        Clock::time_point start = Clock::now();
        InstrumentOutcome outcome = meter->Measure(MeasurementKind::RfPower, Clock::now());
        EXPECT_TRUE(c.expected(outcome)) << c.name << ": " << Describe(outcome);
        // A read, then at most one drain of the error queue, each bounded.
        EXPECT_LT(Clock::now() - start, 1200ms) << c.name;
    }
}

TEST(BenchFaultTest, AReplyThatCameTooLateIsNeverTakenForTheNextQuerysAnswer) {
    Bench bench;
    auto server = ScpiServer::ServeTcp(bench.meter);
    auto meter = OpenOn(server->Resource(), Quick("generic-power-meter"), 30.0);
    ASSERT_TRUE(meter);
    // 400 ms is longer than the 300 ms time-out, so the reply is sent after the read has given up
    // on it.
    bench.meter.SetSlowDelay(400ms);
    bench.meter.SetFault(Fault::Slow);
    bench.model.SetPowerCode(5);
    // The wait outlasts the model's 50 ms settling, so the reply that comes late carries the power
    // of code 5. With code 60 set afterwards, a stale answer shows up as a clearly different
    // number.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(std::holds_alternative<NoAnswer>(meter->ReadOnce(MeasurementKind::RfPower)));
    bench.meter.SetFault(Fault::None);
    bench.model.SetPowerCode(60);
    // Two replies held back 400 ms each take 800 ms if they come one after the other, and 900 ms
    // covers both.
    std::this_thread::sleep_for(900ms);  // the late replies (reading and error queue) have landed
    EXPECT_NEAR(Number(meter->ReadOnce(MeasurementKind::RfPower)), bench.model.PowerDbm(1, 1, 60), 0.1);
    // A second query of another kind shows that questions and answers are still in step: one
    // leftover line would turn up here as the identity.
    std::string idn;
    EXPECT_TRUE(std::holds_alternative<Value>(meter->Identify(&idn))) << idn;
}

// A client that asks and hangs up before the (slow) replies: writing them
// fails, and the instrument must go on serving the next connection, as the
// live reading of a long demo opens it again and again.
TEST(BenchFaultTest, AClientThatHangsUpBeforeItsRepliesLeavesTheInstrumentServingTheNext) {
    Bench bench;
    bench.meter.SetSlowDelay(100ms);
    bench.meter.SetFault(Fault::Slow);
    auto server = ScpiServer::ServeTcp(bench.meter);
    ASSERT_TRUE(server);
    {
        ResourceParse parse = ParseResource(server->Resource());
        ASSERT_TRUE(parse.ok) << parse.error;
        // The transport is opened directly because an Instrument would wait for its answers. Here
        // four queries go out, nothing is read, and the end of the block closes the link with the
        // replies still owed.
        OpenResult link = OpenTransport(parse.resource, SerialSettings{}, 1s);
        ASSERT_TRUE(link.transport) << link.error;
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(link.transport->Write("*IDN?", Clock::now() + 1s).ok);
    }
    // Four replies at 100 ms each need about 400 ms.
    std::this_thread::sleep_for(600ms);  // every reply has met the closed connection
    bench.meter.SetFault(Fault::None);
    auto meter = OpenOn(server->Resource(), Quick("generic-power-meter"), 30.0);
    ASSERT_TRUE(meter);
    std::string idn;
    EXPECT_TRUE(std::holds_alternative<Value>(meter->Identify(&idn))) << idn;
    // A client hanging up does not count as a drop by the server, unlike the DisconnectMidQuery
    // fault, after which Dropped() must be true.
    EXPECT_FALSE(server->Dropped());
}

// A demo that ends while an instrument is holding back a slow reply ends
// at once: the server's thread waits for its stop, not for the delay.
TEST(BenchFaultTest, AServerStopsAtOnceInTheMiddleOfASlowReply) {
    Bench bench;
    bench.meter.SetSlowDelay(20s);
    auto server = ScpiServer::ServeTcp(bench.meter);
    ASSERT_TRUE(server);
    auto meter = OpenOn(server->Resource(), Quick("generic-power-meter"), 30.0);
    ASSERT_TRUE(meter);
    bench.meter.SetFault(Fault::Slow);
    // The read gives up after its 300 ms, which leaves the server with more than 19 s of the delay
    // to go. A server that slept it out would overrun the 2 s bound on the reset below.
    EXPECT_TRUE(std::holds_alternative<NoAnswer>(meter->ReadOnce(MeasurementKind::RfPower)));
    const Clock::time_point start = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(BenchFaultTest, AStuckReadingStaysAtTheOldValueAndIsReportedAsThatValue) {
    Bench bench;
    auto server = ScpiServer::ServeTcp(bench.meter);
    auto meter = OpenOn(server->Resource(), Quick("generic-power-meter"), 30.0);
    ASSERT_TRUE(meter);
    // This reading is taken before the fault is set, so the meter has a settled value to be stuck
    // at.
    double before = Number(meter->Measure(MeasurementKind::RfPower, Clock::now()));
    bench.meter.SetFault(Fault::Stuck);
    bench.model.SetPowerCode(10);
    double after = Number(meter->Measure(MeasurementKind::RfPower, Clock::now()));
    // The tool cannot tell a stuck sensor from an unchanged carrier; the
    // loop above it must notice a step that moves nothing.
    EXPECT_DOUBLE_EQ(after, before);
    // This guards the test itself: the model's power really moved by more than 1 dB between codes
    // 40 and 10, so the equal readings come from the fault and not from a step too small to see.
    EXPECT_GT(std::fabs(bench.model.PowerDbm(1, 1, 10) - before), 1.0);
}

TEST(BenchFaultTest, AMeasurementTheInstrumentLacksComesBackInItsOwnWords) {
    Bench bench;
    auto server = ScpiServer::ServeTcp(bench.counter);
    Profile profile = Quick("generic-frequency-counter");
    // A profile written for another counter, whose command this one lacks.
    profile.measurements[MeasurementKind::Frequency].query = "MEAS:FREQ:CW?";
    auto counter = OpenOn(server->Resource(), profile, 30.0);
    ASSERT_TRUE(counter);
    InstrumentOutcome outcome = counter->Measure(MeasurementKind::Frequency, Clock::now());
    // The assertion must stop the test here, since std::get throws when the outcome holds another
    // type.
    ASSERT_TRUE(std::holds_alternative<InstrumentError>(outcome)) << Describe(outcome);
    // -113 is the SCPI code for an undefined header. Code and text must both arrive as the
    // instrument gave them.
    EXPECT_EQ(std::get<InstrumentError>(outcome).code, -113);
    EXPECT_EQ(std::get<InstrumentError>(outcome).words, "Undefined header");
    // And one the profile does not offer is refused without a word sent.
    EXPECT_TRUE(std::holds_alternative<Refused>(counter->Measure(MeasurementKind::RfPower, Clock::now())));
}

TEST(BenchFaultTest, AnotherInstrumentOnTheResourceIsRefusedByItsIdentity) {
    Bench bench;
    auto server = ScpiServer::ServeTcp(bench.counter);
    // Opening succeeds on the wrong instrument; the mismatch comes out when Identify compares the
    // reply with the profile's pattern. The refusal has to quote the identity found, so the user
    // can see what is really connected.
    auto wrong = OpenOn(server->Resource(), Quick("generic-power-meter"), 0.0);
    ASSERT_TRUE(wrong);
    InstrumentOutcome outcome = wrong->Identify();
    ASSERT_TRUE(std::holds_alternative<Refused>(outcome));
    EXPECT_NE(std::get<Refused>(outcome).why.find("FREQUENCY COUNTER"), std::string::npos);
    // A pattern that never passed the loader is refused, not thrown.
    Profile broken = Quick("generic-frequency-counter");
    broken.idnPattern = "((";
    auto unchecked = OpenOn(server->Resource(), broken, 0.0);
    ASSERT_TRUE(unchecked);
    EXPECT_TRUE(std::holds_alternative<Refused>(unchecked->Identify()));
}

TEST(StableReadingTest, AReadingAfterAStepNeverShowsThePreviousSetting) {
    Bench bench;
    auto server = ScpiServer::ServeTcp(bench.meter);
    Profile profile = Shipped("generic-power-meter");
    profile.measurements[MeasurementKind::RfPower].settle = 80ms;  // beyond the model's 50 ms
    auto meter = OpenOn(server->Resource(), profile, 30.0);
    ASSERT_TRUE(meter);
    // From the bench's code 40 the steps go down, up and down again, so a reading left over from
    // the previous setting would be wrong in either direction.
    for (int code : {20, 45, 12}) {
        bench.model.SetPowerCode(code);
        // Measure counts the settling time from this moment, so it is taken after the code has
        // changed. Taken earlier, part of the 80 ms would be spent before the step.
        Clock::time_point acknowledged = Clock::now();
        double reading = Number(meter->Measure(MeasurementKind::RfPower, acknowledged));
        EXPECT_GE(Clock::now() - acknowledged, 80ms);
        EXPECT_NEAR(reading, bench.model.PowerDbm(1, 1, code), 0.1) << "code " << code;
    }
}

TEST(StableReadingTest, ReadingsThatKeepMovingAreUnsettledAfterTheBoundedCount) {
    Bench bench;
    auto server = ScpiServer::ServeTcp(bench.counter);
    Profile profile = Quick("generic-frequency-counter");
    profile.measurements[MeasurementKind::Frequency].tolerance = 0.0;  // the noise never agrees exactly
    profile.measurements[MeasurementKind::Frequency].maxReads = 4;
    auto counter = OpenOn(server->Resource(), profile, 30.0);
    InstrumentOutcome outcome = counter->Measure(MeasurementKind::Frequency, Clock::now());
    ASSERT_TRUE(std::holds_alternative<Unsettled>(outcome)) << Describe(outcome);
    // The outcome carries all the readings taken, so their number proves that the loop stopped at
    // maxReads.
    EXPECT_EQ(std::get<Unsettled>(outcome).readings.size(), 4u);
}

TEST(MayTakeTest, RefusesPowerAboveTheInstrumentsLimitAfterThePathLoss) {
    Bench bench;
    auto server = ScpiServer::ServeTcp(bench.meter);
    // The meter takes +20 dBm (0.1 W); 30 dB before it lets 100 W through.
    auto meter = OpenOn(server->Resource(), Shipped("generic-power-meter"), 30.0);
    ASSERT_TRUE(meter);
    EXPECT_TRUE(meter->MayTake(5.0));
    EXPECT_TRUE(meter->MayTake(100.0));
    // 101 W is about 50.04 dBm, or 20.04 dBm behind the 30 dB, just over the limit, while 100 W
    // lands exactly on it and is allowed. Without the loss the same edge lies at 0.1 W, and 0.2 W
    // is about 23 dBm.
    EXPECT_FALSE(meter->MayTake(101.0));
    auto direct = OpenOn(server->Resource(), Shipped("generic-power-meter"), 0.0);
    EXPECT_TRUE(direct->MayTake(0.1));
    EXPECT_FALSE(direct->MayTake(0.2));
}

}  // namespace
}  // namespace trelvik::instruments
