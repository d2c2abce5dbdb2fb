// The links only Linux has, against the simulated bench where it serves
// them: a usbtmc node (its stand-in a pseudo-terminal, its lookup in a fake
// sysfs), serial and adapter devices that are not there, and VXI-11.

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "instruments/linux/FdTransport.h"
#include "sim/bench/ScpiServer.h"
#include "tests/instruments/BenchFixture.h"

namespace trelvik::instruments {
namespace {

using namespace std::chrono_literals;
using namespace bench_fixture;
using simbench::ScpiServer;

TEST(UsbtmcTest, ANodeStandInIsReadLineByLine) {
    Bench bench;
    auto server = ScpiServer::ServeSerial(bench.meter);
    ASSERT_TRUE(server);
    UsbtmcResource usb;
    usb.devicePath = server->Path();
    Resource resource{usb, server->Path()};
    InstrumentOptions options;
    options.pathLossDb = 30.0;
    OpenedInstrument opened = Instrument::Open(resource, Quick("generic-power-meter"), options);
    ASSERT_TRUE(opened.instrument) << opened.error;
    EXPECT_TRUE(std::holds_alternative<Value>(opened.instrument->Identify()));
    EXPECT_NEAR(Number(opened.instrument->Measure(MeasurementKind::RfPower, Clock::now())),
                bench.model.PowerDbm(1, 1, 40), 0.1);
}

TEST(UsbtmcTest, FindsTheNodeOfTheInstrumentByItsIdsInSysfs) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("trelvik-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    auto device = [&](const char* node, const char* usb, const char* vid, const char* pid, const char* serial) {
        fs::create_directories(root / "devices" / usb / "intf");
        std::ofstream(root / "devices" / usb / "idVendor") << vid << "\n";
        std::ofstream(root / "devices" / usb / "idProduct") << pid << "\n";
        std::ofstream(root / "devices" / usb / "serial") << serial << "\n";
        fs::create_directories(root / "class/usbmisc" / node);
        fs::create_directory_symlink(root / "devices" / usb / "intf", root / "class/usbmisc" / node / "device");
    };
    device("usbtmc0", "1-1", "0957", "2a18", "MY111");
    device("usbtmc1", "1-2", "0957", "2a18", "MY222");
    device("usbtmc2", "1-3", "1ab1", "0588", "DS1");
    std::string error;
    EXPECT_EQ(linux_links::FindUsbtmcNode(0x0957, 0x2A18, "MY222", root.string(), error), "/dev/usbtmc1");
    EXPECT_EQ(linux_links::FindUsbtmcNode(0x0957, 0x2A18, "", root.string(), error), "/dev/usbtmc0");
    EXPECT_EQ(linux_links::FindUsbtmcNode(0x1AB1, 0x0588, "", root.string(), error), "/dev/usbtmc2");
    EXPECT_EQ(linux_links::FindUsbtmcNode(0x0957, 0x2A18, "MY333", root.string(), error), "");
    EXPECT_NE(error.find("0x0957::0x2A18::MY333"), std::string::npos) << error;
    fs::remove_all(root);
}

TEST(OpenTest, LinksThatCannotOpenSayWhyWithinTheirTimeOut) {
    InstrumentOptions options;
    options.connectTimeout = 2000ms;
    const char* resources[] = {
        "TCPIP::127.0.0.1::1::SOCKET",      // nothing listens on port 1
        "ASRL/dev/nonexistent-tty::INSTR",  // no such device
        "GPIB::5::INSTR@ASRL/dev/nonexistent-tty",
        "/dev/usbtmc-not-there",
        "TCPIP::127.0.0.1::INSTR",  // no VXI-11 server on the loopback
    };
    for (const char* text : resources) {
        ResourceParse parse = ParseResource(text);
        ASSERT_TRUE(parse.ok) << text << ": " << parse.error;
        Clock::time_point start = Clock::now();
        OpenedInstrument opened = Instrument::Open(parse.resource, Shipped("generic-power-meter"), options);
        EXPECT_FALSE(opened.instrument) << text;
        EXPECT_EQ(opened.error.rfind(text, 0), 0u) << opened.error;
        EXPECT_LT(Clock::now() - start, 3s) << text;
    }
}

// Nothing answers VXI-11 on the loopback: every connect is refused at once,
// none is taken for a time-out (which would leave the RPC library's locks
// taken for every later one), and each ends by its time-out whatever the
// library does, on a thread this test can leave behind should one hang.
TEST(OpenTest, EveryVxi11ConnectEndsByItsTimeOut) {
    ResourceParse parse = ParseResource("TCPIP::127.0.0.1::INSTR");
    ASSERT_TRUE(parse.ok);
    struct Try {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::string error;
    };
    for (int attempt = 0; attempt < 40; ++attempt) {
        auto one = std::make_shared<Try>();
        std::thread([one, resource = parse.resource] {
            OpenResult opened = OpenTransport(resource, SerialSettings{}, 300ms);
            std::lock_guard lock(one->mutex);
            one->error = opened.transport ? std::string("opened") : opened.error;
            one->done = true;
            one->ended.notify_all();
        }).detach();
        std::unique_lock lock(one->mutex);
        ASSERT_TRUE(one->ended.wait_for(lock, 3s, [&] { return one->done; })) << "try " << attempt << " never ended";
        // The thread-checked build, or one without liblxi, refuses VXI-11 by name.
        if (attempt == 0 && one->error.find("this build has no VXI-11") != std::string::npos) {
            GTEST_SKIP() << one->error;
        }
        EXPECT_NE(one->error.find("cannot reach the VXI-11 instrument"), std::string::npos) << one->error;
    }
}

}  // namespace
}  // namespace trelvik::instruments
