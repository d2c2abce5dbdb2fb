// The VXI-11 link end to end: the real client (liblxi over the RPC library)
// against the simulated bench's VXI-11 server, which serves the portmapper on
// port 111 of a loopback address of its own. Skips, saying why, where port
// 111 cannot be bound (not root, or an rpcbind listens there) and in builds
// without liblxi (the thread-checked one).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "instruments/Instrument.h"
#include "sim/bench/RfModel.h"
#include "sim/bench/SimInstrument.h"
#include "sim/bench/linux/Vxi11Server.h"

namespace trelvik::instruments {
namespace {

using namespace std::chrono_literals;
using simbench::Dialect;
using simbench::Fault;
using simbench::RfModel;
using simbench::SimInstrument;
using simbench::Vxi11Server;

constexpr double kCarrierHz = 440.0125e6;
constexpr double kPathLossDb = 30.0;

Profile QuickPowerMeter() {
    ProfileLoad load = LoadProfile(std::filesystem::path(TRELVIK_SHIPPED_PROFILES) / "generic-power-meter.json");
    EXPECT_TRUE(load.ok) << load.error;
    for (auto& [kind, measurement] : load.profile.measurements) {
        measurement.timeout = 300ms;
        measurement.settle = 60ms;
    }
    return load.profile;
}

struct Meter {
    RfModel model{42, 50ms};
    SimInstrument instrument{Dialect::PowerMeter, model, kPathLossDb};
    Meter() {
        model.Apply({.band = 1, .level = 1, .powerCode = 40, .pot = 100, .keyed = true, .carrierHz = kCarrierHz});
    }
};

Resource Parsed(const std::string& text) {
    ResourceParse parse = ParseResource(text);
    EXPECT_TRUE(parse.ok) << text << ": " << parse.error;
    return parse.resource;
}

bool NoVxi11InThisBuild(const std::string& error) { return error.find("this build has no VXI-11") != std::string::npos; }

// Each test serves on a loopback address of its own, so they may run side by
// side (and beside the tests that expect nothing to answer on 127.0.0.1).
TEST(Vxi11OnLoopback, IdentifiesReadsAStablePowerAndGivesTheInstrumentsOwnError) {
    Meter meter;
    Vxi11Server::Started served = Vxi11Server::Serve(meter.instrument, "127.0.0.2");
    if (!served.server) GTEST_SKIP() << served.error;
    // The form without a device name means inst0, the device served.
    ASSERT_EQ(served.server->Resource(), "TCPIP::127.0.0.2::inst0::INSTR");
    for (const char* text : {"TCPIP::127.0.0.2::INSTR", "TCPIP::127.0.0.2::inst0::INSTR"}) {
        SCOPED_TRACE(text);
        Profile profile = QuickPowerMeter();
        // A query this meter does not know: its answer is the error queue's.
        Profile lacking = profile;
        lacking.measurements[MeasurementKind::RfPower].query = "MEAS:VOLT?";
        InstrumentOptions options;
        options.pathLossDb = kPathLossDb;
        options.commandTimeout = 1000ms;
        options.connectTimeout = 2000ms;
        OpenedInstrument opened = Instrument::Open(Parsed(text), profile, options);
        if (NoVxi11InThisBuild(opened.error)) GTEST_SKIP() << opened.error;
        ASSERT_TRUE(opened.instrument) << opened.error;
        Instrument& instrument = *opened.instrument;

        std::string idn;
        EXPECT_TRUE(std::holds_alternative<Value>(instrument.Identify(&idn))) << idn;
        EXPECT_EQ(idn, meter.instrument.Identity());
        EXPECT_TRUE(std::holds_alternative<Value>(instrument.SetUp(kCarrierHz)));
        ASSERT_TRUE(meter.instrument.TunedHz());
        EXPECT_DOUBLE_EQ(*meter.instrument.TunedHz(), kCarrierHz);
        InstrumentOutcome reading = instrument.Measure(MeasurementKind::RfPower, Clock::now());
        ASSERT_TRUE(std::holds_alternative<Value>(reading)) << Describe(reading);
        EXPECT_NEAR(std::get<Value>(reading).number, meter.model.PowerDbm(1, 1, 40), 0.1);

        OpenedInstrument other = Instrument::Open(Parsed(text), lacking, options);
        ASSERT_TRUE(other.instrument) << other.error;
        InstrumentOutcome refused = other.instrument->Measure(MeasurementKind::RfPower, Clock::now());
        ASSERT_TRUE(std::holds_alternative<InstrumentError>(refused)) << Describe(refused);
        EXPECT_EQ(std::get<InstrumentError>(refused).code, -113);
        EXPECT_EQ(std::get<InstrumentError>(refused).words, "Undefined header");
    }
    // The client found the core channel through the portmapper.
    std::vector<std::string> calls = served.server->Calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& call) { return call.rfind("100000/", 0) == 0; }));
}

// A silent instrument holds each device_read to its io_timeout and answers
// "I/O timeout"; a pulled cable closes the connection mid-query. Either read
// ends by the time-out it was given plus the bound measured here, and the
// link then fails at once rather than hanging.
TEST(Vxi11OnLoopback, EachFaultEndsTheReadWithItsOutcomeWithinItsBound) {
    constexpr auto kTimeout = 400ms;
    // What the client and the RPC library add to a device_read's io_timeout.
    constexpr auto kLibraryBound = 200ms;
    struct Case {
        Fault fault;
        const char* name;
        ReadStatus status;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {Fault::Silent, "silent", ReadStatus::TimedOut, kTimeout},
        {Fault::DisconnectMidQuery, "disconnect mid-query", ReadStatus::LinkLost, 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meter meter;
        Vxi11Server::Started served = Vxi11Server::Serve(meter.instrument, "127.0.0.3");
        if (!served.server) GTEST_SKIP() << served.error;
        OpenResult opened = OpenTransport(Parsed(served.server->Resource()), SerialSettings{}, 2000ms);
        if (NoVxi11InThisBuild(opened.error)) GTEST_SKIP() << opened.error;
        ASSERT_TRUE(opened.transport) << opened.error;
        Transport& link = *opened.transport;

        meter.instrument.SetFault(c.fault);
        ASSERT_TRUE(link.Write("MEAS:POW?", Clock::now() + kTimeout).ok);
        Clock::time_point start = Clock::now();
        ReadResult read = link.Read(start + kTimeout);
        auto took = Clock::now() - start;
        EXPECT_EQ(read.status, c.status) << read.why;
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, kTimeout + kLibraryBound);
        EXPECT_EQ(served.server->Dropped(), c.fault == Fault::DisconnectMidQuery);

        // Cleared, a silent instrument answers again on the same link; a
        // dropped link stays lost, and says so at once.
        meter.instrument.SetFault(Fault::None);
        start = Clock::now();
        bool written = link.Write("*IDN?", Clock::now() + kTimeout).ok;
        ReadResult after = written ? link.Read(Clock::now() + kTimeout) : ReadResult{};
        if (c.fault == Fault::Silent) {
            ASSERT_TRUE(written);
            EXPECT_EQ(after.status, ReadStatus::Message) << after.why;
            EXPECT_EQ(after.text, meter.instrument.Identity());
        } else {
            EXPECT_TRUE(!written || after.status == ReadStatus::LinkLost) << after.why;
            EXPECT_LT(Clock::now() - start, kTimeout);
        }
    }
}

// An instrument whose RPC service hangs answers no call, not even at its
// io_timeout; the RPC library would wait 25 s for it. The read ends soon
// after its deadline as no reply, the link is given up at once for every
// later call, and closing it waits for nothing.
TEST(Vxi11OnLoopback, AHungInstrumentIsGivenUpSoonAfterTheDeadline) {
    constexpr auto kTimeout = 400ms;
    // The link's grace past the deadline, and the test's margin over it.
    constexpr auto kBound = kTimeout + 500ms + 300ms;
    Meter meter;
    Vxi11Server::Started served = Vxi11Server::Serve(meter.instrument, "127.0.0.4");
    if (!served.server) GTEST_SKIP() << served.error;
    OpenResult opened = OpenTransport(Parsed(served.server->Resource()), SerialSettings{}, 2000ms);
    if (NoVxi11InThisBuild(opened.error)) GTEST_SKIP() << opened.error;
    ASSERT_TRUE(opened.transport) << opened.error;

    ASSERT_TRUE(opened.transport->Write("MEAS:POW?", Clock::now() + kTimeout).ok);
    served.server->SetHung(true);
    Clock::time_point start = Clock::now();
    ReadResult read = opened.transport->Read(start + kTimeout);
    EXPECT_EQ(read.status, ReadStatus::TimedOut) << read.why;
    EXPECT_GE(Clock::now() - start, kTimeout);
    EXPECT_LT(Clock::now() - start, kBound);

    start = Clock::now();
    WriteResult again = opened.transport->Write("*IDN?", Clock::now() + kTimeout);
    ReadResult after = opened.transport->Read(Clock::now() + kTimeout);
    EXPECT_FALSE(again.ok);
    EXPECT_NE(again.why.find("given up"), std::string::npos) << again.why;
    EXPECT_EQ(after.status, ReadStatus::LinkLost);
    opened.transport.reset();
    EXPECT_LT(Clock::now() - start, 100ms) << "a given-up link waits for nothing";
}

}  // namespace
}  // namespace trelvik::instruments
