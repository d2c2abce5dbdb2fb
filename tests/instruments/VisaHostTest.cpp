// Which link opens a resource, with the VISA this program would load: the
// stand-in named by TRELVIK_VISA_LIBRARY, or none. Each case runs in a
// process of its own (the library is looked for once per process).

#include <gtest/gtest.h>

#include <filesystem>

#include "instruments/Scpi.h"
#include "instruments/Visa.h"
#include "sim/bench/ScpiServer.h"
#include "tests/instruments/BenchFixture.h"
#include "tests/instruments/SetVariable.h"

namespace trelvik::instruments {
namespace {

using namespace std::chrono_literals;
using namespace bench_fixture;
using simbench::ScpiServer;
using testing::SetVariable;

// Parses with the default platform. A function that returns a value cannot use ASSERT, so a bad
// text is recorded as a failure and the test goes on with whatever was parsed.
Resource Parsed(const std::string& text)
{
    const ResourceParse parse = ParseResource(text);
    EXPECT_TRUE(parse.ok) << parse.error;
    return parse.resource;
}

TEST(VisaHostTest, WithAVisaWhatOnlyItOpensGoesThroughItAndItsSearchIsListed)
{
    Bench bench;
    auto server = ScpiServer::ServeTcp(bench.counter);
    ASSERT_TRUE(server);
    const std::string socket = server->Resource();
    const std::string endpoint = socket.substr(7, socket.size() - 7 - 8);  // 127.0.0.1::<port>
    const std::string hostPort = endpoint.substr(0, endpoint.find("::")) + ":" + endpoint.substr(endpoint.find("::") + 2);
    const std::string library = std::filesystem::absolute(TRELVIK_STANDIN_VISA).string();
    // Both variables have to be in place before the first call of HostVisa(), which settles the
    // library for the rest of the process.
    SetVariable("TRELVIK_VISA_LIBRARY", library.c_str());
    // Ties the GPIB name to the bench's socket, so opening it reaches the simulated counter with
    // no GPIB hardware.
    SetVariable("TRELVIK_STANDIN_VISA_RESOURCES", ("GPIB0::12::INSTR=" + hostPort).c_str());

    ASSERT_TRUE(HostVisa()) << HostVisaNote();
    EXPECT_NE(HostVisaNote().find("TRELVIK_VISA_LIBRARY"), std::string::npos) << HostVisaNote();
    // The first name needs a VISA by its kind. The second is a plain socket that the program could
    // open itself, and goes through the library only because of its mark.
    for (const std::string& name : {std::string("GPIB0::12::INSTR"), socket + "@VISA"}) {
        OpenResult opened = OpenTransport(Parsed(name), {}, 1s);
        ASSERT_TRUE(opened.transport) << name << ": " << opened.error;
        std::string idn;
        EXPECT_TRUE(std::holds_alternative<Value>(ScpiPort(*opened.transport).Identify(1s, idn))) << name;
        EXPECT_EQ(idn, bench.counter.Identity());
    }
    const Discovery found = FindVisaResources();
    EXPECT_TRUE(found.available);
    ASSERT_EQ(found.found.size(), 1u) << found.note;
    EXPECT_EQ(found.found.front().resource, "GPIB0::12::INSTR");
    EXPECT_NE(found.found.front().detail.find(HostVisa()->Path()), std::string::npos);
}

TEST(VisaHostTest, WithoutAVisaTheOwnLinksServeAndTheRefusalNamesWhatToInstall)
{
    SetVariable("TRELVIK_VISA_LIBRARY", "");
    // An installed VISA would make the refusals below untrue, so the test steps aside.
    if (HostVisa()) GTEST_SKIP() << "this computer has a VISA installed: " << HostVisaNote();
    Bench bench;
    auto server = ScpiServer::ServeTcp(bench.meter);
    ASSERT_TRUE(server);
    OpenResult own = OpenTransport(Parsed(server->Resource()), {}, 1s);
    EXPECT_TRUE(own.transport) << own.error;

    // Taken from the platform's own list, so the expected text follows the system the test runs
    // on.
    const std::string expected = visa_platform::DefaultLibraryNames().front();
    // Three separate reasons to need a VISA: a GPIB card, HiSLIP, and the mark. The mark also lets
    // ASRL1::INSTR parse on Linux, where a numbered serial port is otherwise refused.
    for (const char* name : {"GPIB0::12::INSTR", "TCPIP0::10.0.0.7::hislip0::INSTR", "ASRL1::INSTR@VISA"}) {
        OpenResult refused = OpenTransport(Parsed(name), {}, 1s);
        EXPECT_FALSE(refused.transport) << name;
        EXPECT_NE(refused.error.find(expected), std::string::npos) << name << ": " << refused.error;
        EXPECT_NE(refused.error.find("install"), std::string::npos) << name << ": " << refused.error;
    }
    const Discovery found = FindVisaResources();
    EXPECT_FALSE(found.available);
    EXPECT_NE(found.note.find(expected), std::string::npos) << found.note;
}

TEST(VisaHostTest, ALibraryNamedThatCannotBeLoadedIsSaidAndNothingGoesThroughIt)
{
    SetVariable("TRELVIK_VISA_LIBRARY", TRELVIK_NOT_A_VISA);
    EXPECT_FALSE(HostVisa());
    // The note must name both the setting to correct and the entry point that was not found.
    EXPECT_NE(HostVisaNote().find("TRELVIK_VISA_LIBRARY names"), std::string::npos) << HostVisaNote();
    EXPECT_NE(HostVisaNote().find("viOpenDefaultRM"), std::string::npos) << HostVisaNote();
    OpenResult refused = OpenTransport(Parsed("GPIB0::3::INSTR"), {}, 1s);
    EXPECT_FALSE(refused.transport);
    // The refusal points back to the variable, so the user learns that the named library is the
    // cause and not the GPIB address.
    EXPECT_NE(refused.error.find("TRELVIK_VISA_LIBRARY"), std::string::npos) << refused.error;
}

}  // namespace
}  // namespace trelvik::instruments
