// trelvik-cli.exe as a technician runs it under Windows, with the stand-in
// visa64.dll named by TRELVIK_VISA_LIBRARY serving the simulated bench in
// this process: a made-up USB instrument opened through the VISA, and the
// refusal without any VISA.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "sim/bench/ScpiServer.h"
#include "tests/instruments/BenchFixture.h"
#include "tests/instruments/SetVariable.h"

namespace trelvik::instruments {
namespace {

using namespace bench_fixture;
using simbench::ScpiServer;
using testing::SetVariable;

struct Ran {
    int status = -1;
    std::string output;  // standard output and error together
};

// The program's Unix path as Wine's Z: drive names it.
std::string WindowsPath(std::string path)
{
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path.size() > 1 && path[1] == ':' ? path : "Z:" + path;
}

Ran Cli(const std::string& arguments)
{
    const std::string command = "\"\"" + WindowsPath(TRELVIK_CLI_PATH) + "\" " + arguments + " 2>&1\"";
    Ran run;
    FILE* pipe = ::_popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    run.status = ::_pclose(pipe);
    return run;
}

TEST(CliVisaWindowsTest, TheProgramOpensAMadeUpUsbInstrumentThroughTheStandInVisa)
{
    Bench bench;
    auto server = ScpiServer::ServeTcp(bench.meter);
    ASSERT_TRUE(server);
    const std::string socket = server->Resource();  // TCPIP::127.0.0.1::<port>::SOCKET
    const std::string port = socket.substr(18, socket.size() - 18 - 8);
    const std::string usb = "USB0::0xF055::0x5C01::SIM" + port + "::INSTR";
    const std::string library = std::filesystem::absolute(TRELVIK_STANDIN_VISA).string();
    SetVariable("TRELVIK_VISA_LIBRARY", library.c_str());
    SetVariable("TRELVIK_MDNS_ADDRESS", "127.0.0.1:9");

    Ran run = Cli("measure power --instrument " + usb + " --carrier 440 --json");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("\"dbm\":"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(bench.meter.Identity()), std::string::npos) << run.output;

    run = Cli("instruments --timeout 300 " + usb);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("VISA ("), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("visa64.dll):"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("*IDN? " + bench.meter.Identity()), std::string::npos) << run.output;

    // One the stand-in does not know: unreachable, in the library's words.
    run = Cli("measure power --instrument GPIB0::3::INSTR --carrier 440");
    EXPECT_EQ(run.status, 11) << run.output;
    EXPECT_NE(run.output.find("stand-in VISA"), std::string::npos) << run.output;

    // No VISA at all: the refusal names what to install.
    SetVariable("TRELVIK_VISA_LIBRARY", "");
    run = Cli("measure power --instrument " + usb + " --carrier 440");
    EXPECT_EQ(run.status, 11) << run.output;
    EXPECT_NE(run.output.find("visa64.dll"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace trelvik::instruments
