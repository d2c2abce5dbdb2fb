// The listing's searches over a sysfs tree made by the test: usbtmc devices
// as the resources that open them, serial ports with their USB identity,
// and the radio's own bridge marked so that nothing asks it for *IDN?.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "instruments/Discovery.h"
#include "instruments/Resource.h"

namespace trelvik::instruments {
namespace {

namespace fs = std::filesystem;

// Builds the two halves of sysfs the searches walk: device folders holding the USB ids, and class
// entries whose "device" link leads to them. The searches take the root as an argument, so the
// machine's own devices never enter the results.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep tests that run in parallel out of each other's
        // trees.
        root_ = fs::temp_directory_path() / ("trelvik-discovery-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A USB device with one interface; returns the interface's folder.
    fs::path UsbDevice(const std::string& name, const char* vid, const char* pid, const char* serial,
                       const char* product)
    {
        // The ids lie in the device's folder while the class entry links to the interface below
        // it, so a search has to climb one level to find them. A null serial or product leaves its
        // file out, as for a device that reports none.
        const fs::path device = root_ / "devices" / "usb1" / name;
        fs::create_directories(device / (name + ":1.0"));
        std::ofstream(device / "idVendor") << vid << "\n";
        std::ofstream(device / "idProduct") << pid << "\n";
        if (serial) std::ofstream(device / "serial") << serial << "\n";
        if (product) std::ofstream(device / "product") << product << "\n";
        return device / (name + ":1.0");
    }

    void ClassEntry(const char* cls, const char* node, const fs::path& device)
    {
        fs::create_directories(root_ / "class" / cls / node);
        fs::create_directory_symlink(device, root_ / "class" / cls / node / "device");
    }

    fs::path root_;
};

TEST_F(FakeSysfs, UsbtmcDevicesAreListedAsTheResourcesThatOpenThem)
{
    // usbtmc1 is made before usbtmc0, yet the results are expected in node order. hiddev0 shares
    // the usbmisc class and must be left out by its name, hence two results from three entries.
    ClassEntry("usbmisc", "usbtmc1", UsbDevice("1-2", "1ab1", "0588", nullptr, "Counter"));
    ClassEntry("usbmisc", "usbtmc0", UsbDevice("1-1", "0957", "2a18", "MY111", "Power Sensor"));
    ClassEntry("usbmisc", "hiddev0", UsbDevice("1-3", "046d", "c077", nullptr, "Mouse"));
    const Discovery found = ListUsbtmc(root_.string());
    EXPECT_TRUE(found.available);
    ASSERT_EQ(found.found.size(), 2u);
    // The ids are written as "0957" and "2a18" with a line end, and must come out trimmed, in
    // upper case and prefixed with 0x.
    EXPECT_EQ(found.found[0].resource, "USB::0x0957::0x2A18::MY111::INSTR");
    EXPECT_NE(found.found[0].detail.find("/dev/usbtmc0"), std::string::npos);
    EXPECT_NE(found.found[0].detail.find("Power Sensor"), std::string::npos);
    EXPECT_EQ(found.found[1].resource, "USB::0x1AB1::0x0588::INSTR");  // no serial number to give
    for (const FoundResource& resource : found.found) {
        const ResourceParse parse = ParseResource(resource.resource, Platform::Linux);
        EXPECT_TRUE(parse.ok) << resource.resource << ": " << parse.error;
    }
    // A root that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(ListUsbtmc((root_ / "nothing").string()).found.empty());
}

TEST_F(FakeSysfs, SerialPortsCarryTheirUsbIdentityAndTheRadiosIsMarked)
{
    ClassEntry("tty", "ttyUSB0", UsbDevice("1-4", "10c4", "ea60", "0001", "CP2102 USB to UART Bridge"));
    ClassEntry("tty", "ttyACM0", UsbDevice("1-5", "0403", "6001", "A1", "GPIB-USB"));
    fs::create_directories(root_ / "class" / "tty" / "tty1");  // a console: no device behind it
    const Discovery found = ListSerialPorts(root_.string());
    ASSERT_EQ(found.found.size(), 2u);
    EXPECT_EQ(found.found[0].resource, "ASRL/dev/ttyACM0::INSTR");
    EXPECT_NE(found.found[0].detail.find("0403:6001"), std::string::npos) << found.found[0].detail;
    // Being a USB serial adapter is not enough to be marked: this one has to stay available for
    // *IDN?, while the 10c4:ea60 bridge below must be flagged. ttyACM0 sorts first although it was
    // created second.
    EXPECT_FALSE(found.found[0].isRadioBridge);
    EXPECT_EQ(found.found[1].resource, "ASRL/dev/ttyUSB0::INSTR");
    EXPECT_TRUE(found.found[1].isRadioBridge);
}

}  // namespace
}  // namespace trelvik::instruments
