// The VISA link against the stand-in VISA library (tests/visa, libvisa.so or
// visa64.dll) serving the simulated bench's raw socket: the same test on
// Linux and, under Wine, on Windows.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "instruments/Scpi.h"
#include "instruments/Visa.h"
#include "sim/bench/ScpiServer.h"
#include "tests/instruments/BenchFixture.h"

namespace trelvik::instruments {
namespace {

using namespace std::chrono_literals;
using namespace bench_fixture;
using simbench::Fault;
using simbench::ScpiServer;

// Returns null after recording the failure when loading fails, so each caller asserts the result
// before using it.
std::shared_ptr<VisaLibrary> StandIn()
{
    std::string error;
    // With an absolute path the loader takes exactly this file; a bare name would send it
    // searching its own directories.
    auto library = VisaLibrary::Load(std::filesystem::absolute(TRELVIK_STANDIN_VISA).string(), error);
    EXPECT_TRUE(library) << error;
    return library;
}

std::string PortOf(const ScpiServer& server)
{
    // TCPIP::127.0.0.1::<port>::SOCKET
    const std::string resource = server.Resource();
    const std::size_t end = resource.rfind("::SOCKET");
    const std::size_t start = resource.rfind("::", end - 1) + 2;
    return resource.substr(start, end - start);
}

TEST(VisaTest, OpensWritesAndReadsThroughTheLibraryBySocketAndByAMadeUpUsbName)
{
    Bench bench;
    auto server = ScpiServer::ServeTcp(bench.meter);
    ASSERT_TRUE(server);
    auto library = StandIn();
    ASSERT_TRUE(library);
    EXPECT_NE(library->Path().find("visa"), std::string::npos) << library->Path();
    const std::string port = PortOf(*server);
    // The USB name has no place for a host and port, so the port travels in the serial number, as
    // in SIM5025. Both names must lead to the same simulated meter.
    for (const std::string& name : {"TCPIP0::127.0.0.1::" + port + "::SOCKET", "USB0::0xF055::0x5C01::SIM" + port + "::INSTR"}) {
        OpenResult opened = OpenVisaTransport(library, name, 1s);
        ASSERT_TRUE(opened.transport) << name << ": " << opened.error;
        ScpiPort scpi(*opened.transport);
        std::string idn;
        ASSERT_TRUE(std::holds_alternative<Value>(scpi.Identify(1s, idn))) << name;
        EXPECT_EQ(idn, bench.meter.Identity());
        // A command written, then read back by its query.
        ASSERT_TRUE(opened.transport->Write("SENS:FREQ 440.0125MHZ", Clock::now() + 1s).ok);
        std::string reply;
        ASSERT_TRUE(std::holds_alternative<Value>(scpi.Query("MEAS:POW?", 1s, reply))) << reply;
        EXPECT_FALSE(reply.empty());
    }
}

TEST(VisaTest, ASilentInstrumentTimesOutAndADroppedOneIsALostLinkWithinTheirBounds)
{
    Bench bench;
    auto server = ScpiServer::ServeTcp(bench.meter);
    ASSERT_TRUE(server);
    auto library = StandIn();
    ASSERT_TRUE(library);
    OpenResult opened = OpenVisaTransport(library, server->Resource(), 1s);
    ASSERT_TRUE(opened.transport) << opened.error;

    // Set after opening, so that only the read meets the silence.
    bench.meter.SetFault(Fault::Silent);
    ASSERT_TRUE(opened.transport->Write("*IDN?", Clock::now() + 1s).ok);
    auto start = Clock::now();
    EXPECT_EQ(opened.transport->Read(Clock::now() + 300ms).status, ReadStatus::TimedOut);
    // Ten milliseconds short of the deadline, to allow for coarse timers. The upper bound is wide
    // because a busy machine may wake the thread late.
    EXPECT_GE(Clock::now() - start, 290ms);
    EXPECT_LT(Clock::now() - start, 2s);

    // A cancel from another thread ends a read long before its deadline.
    std::thread canceller([&] {
        // Gives the main thread time to be inside Read before the cancel comes.
        std::this_thread::sleep_for(100ms);
        opened.transport->Cancel();
    });
    start = Clock::now();
    // A cancelled read reports a lost link, not a time-out, so a caller can tell it from a slow
    // instrument.
    EXPECT_EQ(opened.transport->Read(Clock::now() + 10s).status, ReadStatus::LinkLost);
    EXPECT_LT(Clock::now() - start, 2s);
    // The thread uses opened by reference and must have ended before that goes out of scope.
    canceller.join();

    bench.meter.SetFault(Fault::DisconnectMidQuery);
    // Opening still succeeds with this fault set, since the connection is dropped only when a
    // query arrives.
    OpenResult again = OpenVisaTransport(library, server->Resource(), 1s);
    ASSERT_TRUE(again.transport) << again.error;
    ScpiPort scpi(*again.transport);
    std::string reply;
    start = Clock::now();
    const InstrumentOutcome lost = scpi.Query("MEAS:POW?", 2s, reply);
    EXPECT_TRUE(std::holds_alternative<LinkLost>(lost)) << Describe(lost);
    EXPECT_NE(Describe(lost).find("connection"), std::string::npos) << Describe(lost);
    // Shorter than or equal to the query's own time-out, so the loss must be noticed when it
    // happens and not by waiting the time out.
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST(VisaTest, WhatTheLibraryRefusesAndWhatIsNoVisaAreSaid)
{
    auto library = StandIn();
    ASSERT_TRUE(library);
    OpenResult refused = OpenVisaTransport(library, "GPIB0::12::INSTR", 500ms);
    EXPECT_FALSE(refused.transport);
    EXPECT_NE(refused.error.find("GPIB0::12::INSTR"), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("resource not present"), std::string::npos) << refused.error;
    EXPECT_NE(refused.error.find("0xBFFF0011"), std::string::npos) << refused.error;

    std::string error;
    // A path in an existing directory with no such file, so it is the load itself that fails.
    EXPECT_FALSE(VisaLibrary::Load((std::filesystem::absolute(TRELVIK_STANDIN_VISA).parent_path() / "no-such-visa")
                                       .string(),
                                   error));
    EXPECT_FALSE(error.empty());
    // A library that loads but offers no VISA entry points is refused by name.
    error.clear();
    // The error was emptied first, so the fragments checked below can only come from this load.
    EXPECT_FALSE(VisaLibrary::Load(TRELVIK_NOT_A_VISA, error));
    EXPECT_NE(error.find("no VISA library"), std::string::npos) << error;
    EXPECT_NE(error.find("viOpenDefaultRM"), std::string::npos) << error;
}

}  // namespace
}  // namespace trelvik::instruments
