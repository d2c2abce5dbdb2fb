// trelvik-cli's searches beside its own links, as a user runs them: the
// stand-in VISA library (tests/visa) named by TRELVIK_VISA_LIBRARY serving
// the simulated bench, no VISA at all, and an mDNS responder of the test's
// own on the loopback (TRELVIK_MDNS_ADDRESS) announcing the bench's socket
// beside a malformed answer.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sim/bench/RfModel.h"
#include "sim/bench/ScpiServer.h"
#include "sim/bench/SimInstrument.h"
#include "tests/support/CliProcess.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using simbench::Dialect;
using simbench::Fault;
using simbench::ScpiServer;
using simbench::SimInstrument;
using testing::OneJsonObject;
using testing::Ran;
using Bytes = std::vector<std::uint8_t>;

// An mDNS responder on 127.0.0.1 that answers every query with its packets.
class Responder {
public:
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back. The
    // thread starts last, once socket and port are set; a caller may use the port as soon as the
    // constructor returns.
    explicit Responder(std::vector<Bytes> packets) : packets_(std::move(packets))
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: Serve sees the flag within about one 20 ms poll and returns, and only
    // then is the socket closed. Closed sooner, its number could already belong to something else
    // while the thread still polls it.
    ~Responder()
    {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port = 0;
    std::atomic<int> queries{0};

private:
    void Serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::uint8_t buffer[1500];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) <= 0) continue;
            ++queries;
            for (const Bytes& packet : packets_) {
                ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
        }
    }
    int fd_ = -1;
    std::vector<Bytes> packets_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Writes a dotted name in DNS wire form, a length byte before each label and a zero at the end:
// counter.local becomes 7 counter 5 local 0, 15 bytes. Labels have to keep to DNS's limit of 63
// bytes, as the top two bits of the length byte mean something else there.
void PutName(Bytes& out, const std::string& name)
{
    std::size_t from = 0;
    while (from < name.size()) {
        std::size_t dot = name.find('.', from);
        if (dot == std::string::npos) dot = name.size();
        out.push_back(static_cast<std::uint8_t>(dot - from));
        out.insert(out.end(), name.begin() + static_cast<long>(from), name.begin() + static_cast<long>(dot));
        from = dot + 1;
    }
    out.push_back(0);
}

void PutRecord(Bytes& out, const std::string& owner, std::uint16_t type, const Bytes& data)
{
    PutName(out, owner);
    // Big-endian fields: type, class 0x8001 (Internet, with the mDNS cache-flush bit), a life of
    // 120 seconds and the data's length. The type's high byte is fixed at 0, so types above 255
    // cannot be written; 12, 33 and 1 are used.
    const Bytes fixed = {0, static_cast<std::uint8_t>(type), 0x80, 1, 0, 0, 0, 120,
                         static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
    out.insert(out.end(), fixed.begin(), fixed.end());
    out.insert(out.end(), data.begin(), data.end());
}

// An answer announcing a raw SCPI socket at 127.0.0.1:port.
Bytes Announce(std::uint16_t port)
{
    // The 12-byte DNS header: flags 0x8400 mark an authoritative response, with no questions and
    // three answers. The 3 must match the number of PutRecord calls below.
    Bytes out = {0, 0, 0x84, 0, 0, 0, 0, 3, 0, 0, 0, 0};
    Bytes pointer;
    // The records form a chain: PTR (12) leads from the service type to the instance, SRV (33)
    // from the instance to port and host, A (1) from the host to 127.0.0.1. The names must agree
    // from one to the next or the chain breaks.
    PutName(pointer, "Bench counter._scpi-raw._tcp.local");
    PutRecord(out, "_scpi-raw._tcp.local", 12, pointer);
    // SRV data is priority 0, weight 0, then the port with its high byte first: 5025 would give
    // 0x13, 0xA1. The host name follows.
    Bytes service = {0, 0, 0, 0, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
    PutName(service, "counter.local");
    PutRecord(out, "Bench counter._scpi-raw._tcp.local", 33, service);
    PutRecord(out, "counter.local", 1, {127, 0, 0, 1});
    return out;
}

std::string PortOf(const std::string& socketResource)
{
    const std::size_t end = socketResource.rfind("::SOCKET");
    const std::size_t start = socketResource.rfind("::", end - 1) + 2;
    return socketResource.substr(start, end - start);
}

class CliVisa : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = fs::temp_directory_path() / ("trelvik-cli-visa-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / "config");
        model_.Apply({.band = 3, .level = 1, .powerCode = 44, .pot = 30, .keyed = true, .carrierHz = 445.5e6});
    }
    void TearDown() override { fs::remove_all(home_); }

    // Adds a settings folder of the test's own to the caller's variables, so the user's settings
    // do not steer the result.
    Ran Cli(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env)
    {
        env.emplace_back("XDG_CONFIG_HOME", (home_ / "config").string());
        return testing::RunCli(TRELVIK_CLI_PATH, std::move(args), {.env = env});
    }

    fs::path home_;
    // Declared before the two instruments because their constructors take it: both read this one
    // simulated signal.
    simbench::RfModel model_{23, 40ms};
    SimInstrument meter_{Dialect::PowerMeter, model_, 30.0};
    SimInstrument counter_{Dialect::FrequencyCounter, model_, 30.0};
};

TEST_F(CliVisa, InstrumentsListsWhatTheVisaAndMdnsFindEachWithItsIdentity)
{
    auto meter = ScpiServer::ServeTcp(meter_);
    auto counter = ScpiServer::ServeTcp(counter_);
    ASSERT_TRUE(meter && counter);
    // A truncated answer first: dropped, and the good one still read.
    const Bytes good = Announce(static_cast<std::uint16_t>(std::stoi(PortOf(counter->Resource()))));
    // Forty bytes cut the first record short: the header takes 12 and the owner name 22, which
    // leaves 6 of the ten fixed bytes, ending halfway through the time to live. The header still
    // promises three answers.
    Responder responder({Bytes(good.begin(), good.begin() + 40), good});
    const std::vector<std::pair<std::string, std::string>> env = {
        {"TRELVIK_VISA_LIBRARY", TRELVIK_STANDIN_VISA},
        {"TRELVIK_STANDIN_VISA_RESOURCES", "GPIB0::12::INSTR=127.0.0.1:" + PortOf(meter->Resource()) +
                                               ";USB0::0xF055::0x5C01::GONE::INSTR=127.0.0.1:1"},
        {"TRELVIK_MDNS_ADDRESS", "127.0.0.1:" + std::to_string(responder.port)},
    };
    const Ran ran = Cli({"instruments", "--json", "--timeout", "500"}, env);
    EXPECT_EQ(ran.status, 0) << ran.err;
    const auto json = OneJsonObject(ran.out);
    ASSERT_TRUE(json) << ran.out << ran.err;
    EXPECT_EQ((*json)["searches"]["visa"]["library"], fs::canonical(TRELVIK_STANDIN_VISA).string());
    EXPECT_NE((*json)["searches"]["mdns"]["note"].get<std::string>().find("1 malformed"), std::string::npos);
    // The checks in the loop say nothing when an item is absent, so the counts afterwards prove
    // that the two VISA resources and the one mDNS counter were there.
    int visaSeen = 0;
    int mdnsSeen = 0;
    for (const auto& item : (*json)["instruments"]) {
        const std::string resource = item["resource"];
        if (item["source"] == "visa" && resource == "GPIB0::12::INSTR@VISA") {
            ++visaSeen;
            EXPECT_EQ(item["idn"], meter_.Identity()) << item.dump();
            EXPECT_FALSE(item["profiles"].empty()) << item.dump();
        } else if (item["source"] == "visa") {
            // The one it lists but cannot open: listed with the library's words.
            ++visaSeen;
            EXPECT_EQ(item["exit"], 11) << item.dump();
            EXPECT_NE(item["error"].get<std::string>().find("stand-in VISA"), std::string::npos) << item.dump();
        } else if (item["source"] == "mdns") {
            ++mdnsSeen;
            EXPECT_EQ(resource, counter->Resource());
            EXPECT_EQ(item["idn"], counter_.Identity()) << item.dump();
        }
    }
    EXPECT_EQ(visaSeen, 2) << ran.out;
    EXPECT_EQ(mdnsSeen, 1) << ran.out;

    const Ran text = Cli({"instruments", "--timeout", "500"}, env);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("VISA (" + fs::canonical(TRELVIK_STANDIN_VISA).string() + "):\n  GPIB0::12::INSTR@VISA"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("LAN (mDNS: LXI services announced):\n  " + counter->Resource()), std::string::npos)
        << text.out;
}

TEST_F(CliVisa, MeasureGoesThroughTheVisaWithItsTimeOutsAndWithoutOneNamesWhatToInstall)
{
    auto meter = ScpiServer::ServeTcp(meter_);
    ASSERT_TRUE(meter);
    const std::vector<std::pair<std::string, std::string>> visa = {
        {"TRELVIK_VISA_LIBRARY", TRELVIK_STANDIN_VISA},
        {"TRELVIK_STANDIN_VISA_RESOURCES", "GPIB0::12::INSTR=127.0.0.1:" + PortOf(meter->Resource())},
    };
    // The unknown-resource case below replaces element 3, the value after --instrument, so that
    // position must hold if arguments are added.
    const std::vector<std::string> measure = {"measure", "power", "--instrument", "GPIB0::12::INSTR",
                                              "--carrier", "445.5", "--json"};
    Ran ran = Cli(measure, visa);
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    auto json = OneJsonObject(ran.out);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["idn"], meter_.Identity());
    EXPECT_TRUE((*json)["dbm"].is_number());

    // A resource the VISA does not know: unreachable, in its words.
    std::vector<std::string> unknown = measure;
    unknown[3] = "GPIB0::13::INSTR";
    ran = Cli(unknown, visa);
    EXPECT_EQ(ran.status, 11) << ran.err;
    EXPECT_NE(ran.err.find("cannot open GPIB0::13::INSTR"), std::string::npos) << ran.err;

    // A silent instrument through the VISA: its time-out, status 12.
    meter_.SetFault(Fault::Silent);
    std::vector<std::string> quick = measure;
    quick.insert(quick.end(), {"--timeout", "300"});
    ran = Cli(quick, visa);
    EXPECT_EQ(ran.status, 12) << ran.err;
    // Far above the 300 ms asked for: the bound catches a time-out that is ignored without failing
    // on a slow machine.
    EXPECT_LT(ran.took, 10s);
    meter_.SetFault(Fault::None);

    // No VISA at all: the refusal names what to install.
    ran = Cli(measure, {{"TRELVIK_VISA_LIBRARY", ""}});
    EXPECT_EQ(ran.status, 11) << ran.err;
    EXPECT_NE(ran.err.find("no VISA library is installed (looked for libvisa.so"), std::string::npos) << ran.err;
    const Ran listing = Cli({"instruments", "--timeout", "200"},
                            {{"TRELVIK_VISA_LIBRARY", ""}, {"TRELVIK_MDNS_ADDRESS", "127.0.0.1:9"}});
    // Where measure refuses with 11, the listing still succeeds: a missing library is reported as
    // a result of the search. The loopback address keeps the mDNS query off the network.
    EXPECT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find("VISA (none installed):\n  none\n  (no VISA library is installed"), std::string::npos)
        << listing.out;
}

}  // namespace
}  // namespace trelvik
