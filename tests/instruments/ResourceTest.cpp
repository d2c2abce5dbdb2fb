/*
 * Runs ParseResource over two tables: texts that must parse, and texts that must be refused. A
 * parsed target is flattened by Canonical into one line and compared whole, while a refusal is
 * checked by a fragment its error must contain. Each row carries the Platform to parse for, so the
 * Linux and the Windows rules are both tested on whichever system runs the tests. A new spelling
 * or refusal is one more row; a new alternative in ResourceTarget also needs an overload in
 * Canonical, or std::visit does not compile.
 */
#include <gtest/gtest.h>

#include "instruments/Resource.h"

namespace trelvik::instruments {
namespace {

// Turns a parsed target into text that starts with the kind of link chosen, so one string
// comparison checks both which alternative the parser picked and what it put in the fields.
std::string Canonical(const ResourceTarget& target) {
    struct {
        std::string operator()(const TcpSocketResource& r) const { return "socket " + r.host + ":" + std::to_string(r.port); }
        std::string operator()(const Vxi11Resource& r) const { return "vxi11 " + r.host + " " + r.device; }
        std::string operator()(const UsbtmcResource& r) const {
            // A device path wins over the ids when it is set. The ids are printed in decimal
            // whatever base they were written in: 0x0957 and 0x2A18 give "usb 2391:10776:", and a
            // missing serial number leaves that last colon with nothing after it.
            return r.devicePath.empty() ? "usb " + std::to_string(r.vendorId) + ":" + std::to_string(r.productId) + ":" + r.serialNumber
                                        : "usb " + r.devicePath;
        }
        std::string operator()(const SerialResource& r) const { return "serial " + r.port; }
        std::string operator()(const GpibAdapterResource& r) const {
            // The adapter's port has already been through the platform's own serial rules, so
            // "@ASRL4::INSTR" on Windows shows here as COM4.
            return "gpib " + std::to_string(r.address) + " via " + r.adapter.port;
        }
        std::string operator()(const VisaResource& r) const { return "visa " + r.name; }
    } visitor;
    return std::visit(visitor, target);
}

struct Good {
    const char* text;
    Platform platform;
    // What Canonical makes of the target, not the input spelled back.
    const char* expected;
};

TEST(ResourceTest, ParsesEveryFormEngineersWrite) {
    // The rows fix what is tolerated: keywords in either case, blanks and a newline around the
    // text, a board number after TCPIP, and a left-out VXI-11 device, which becomes inst0. Texts
    // meant for VISA keep their own case and board number, and lose only the "@visa" mark and the
    // blank before it.
    const Good cases[] = {
        {"TCPIP::192.168.1.20::5025::SOCKET", Platform::Linux, "socket 192.168.1.20:5025"},
        {"tcpip0::meter.lab::5025::socket", Platform::Linux, "socket meter.lab:5025"},
        {"  TCPIP1::10.0.0.2::1234::SOCKET \n", Platform::Windows, "socket 10.0.0.2:1234"},
        {"TCPIP::10.0.0.3::INSTR", Platform::Linux, "vxi11 10.0.0.3 inst0"},
        {"TCPIP0::10.0.0.3::gpib0,12::INSTR", Platform::Linux, "vxi11 10.0.0.3 gpib0,12"},
        {"USB::0x0957::0x2A18::MY1234::INSTR", Platform::Linux, "usb 2391:10776:MY1234"},
        {"usb0::2391::10776::INSTR", Platform::Linux, "usb 2391:10776:"},
        {"/dev/usbtmc0", Platform::Linux, "usb /dev/usbtmc0"},
        {"ASRL/dev/ttyUSB0::INSTR", Platform::Linux, "serial /dev/ttyUSB0"},
        // What only an installed VISA opens: a GPIB card, HiSLIP, anything marked.
        {"GPIB0::12::INSTR", Platform::Windows, "visa GPIB0::12::INSTR"},
        {"GPIB::12::INSTR", Platform::Linux, "visa GPIB::12::INSTR"},
        {"GPIB1::5::96::INSTR", Platform::Linux, "visa GPIB1::5::96::INSTR"},
        {"TCPIP0::10.0.0.7::hislip0::INSTR", Platform::Linux, "visa TCPIP0::10.0.0.7::hislip0::INSTR"},
        {"TCPIP::10.0.0.7::HiSLIP0,4880::INSTR", Platform::Windows, "visa TCPIP::10.0.0.7::HiSLIP0,4880::INSTR"},
        {"TCPIP::10.0.0.2::5025::SOCKET@visa", Platform::Linux, "visa TCPIP::10.0.0.2::5025::SOCKET"},
        {"USB0::0x1AB1::0x04CE::DS1Z::INSTR @VISA", Platform::Windows, "visa USB0::0x1AB1::0x04CE::DS1Z::INSTR"},
        {"asrl/dev/ttyS1", Platform::Linux, "serial /dev/ttyS1"},
        {"ASRL3::INSTR", Platform::Windows, "serial COM3"},
        {"ASRLCOM12::INSTR", Platform::Windows, "serial COM12"},
        {"GPIB::12::INSTR@ASRL/dev/ttyUSB0", Platform::Linux, "gpib 12 via /dev/ttyUSB0"},
        {"gpib0::0::instr@asrl/dev/ttyACM0::INSTR", Platform::Linux, "gpib 0 via /dev/ttyACM0"},
        {"GPIB0::30::INSTR@ASRL4::INSTR", Platform::Windows, "gpib 30 via COM4"},
    };
    for (const Good& c : cases) {
        ResourceParse parse = ParseResource(c.text, c.platform);
        // A refused row ends the whole test here, because the target of a failed parse is not
        // worth comparing.
        ASSERT_TRUE(parse.ok) << c.text << ": " << parse.error;
        EXPECT_EQ(Canonical(parse.resource.target), c.expected) << c.text;
    }
}

struct Bad {
    const char* text;
    Platform platform;
    // A fragment of the error, so the wording around it may change as long as the hint to the
    // right form stays.
    const char* errorMentions;
};

TEST(ResourceTest, RefusesWhatIsNoResourceNamingTheRightForm) {
    // Several rows sit just outside a limit: port 0 and 65536 around 1-65535, 0x10000 one past
    // 0xFFFF, GPIB address 31 one past 30. Others are refused only in their setting: /dev/usbtmc0
    // parses for Linux but not for Windows, and the secondary address 96 is accepted for a GPIB
    // card but not behind a serial adapter.
    const Bad cases[] = {
        {"", Platform::Linux, "TCPIP::"},
        {"TCPIP::10.0.0.2::SOCKET", Platform::Linux, "5025::SOCKET"},
        {"TCPIP::10.0.0.2::0::SOCKET", Platform::Linux, "port"},
        {"TCPIP::10.0.0.2::65536::SOCKET", Platform::Linux, "port"},
        {"TCPIP::10.0.0.2::5025", Platform::Linux, "::SOCKET"},
        {"TCPIP::::5025::SOCKET", Platform::Linux, "host"},
        {"USB::0x10000::0x1::X::INSTR", Platform::Linux, "0xFFFF"},
        {"USB::0x0957::INSTR", Platform::Linux, "USB::0x0957"},
        {"/dev/usbtmc0", Platform::Windows, "Linux only"},
        {"ASRL3::INSTR", Platform::Linux, "ASRL/dev/ttyUSB0"},
        {"ASRL/dev/ttyUSB0::SOCKET", Platform::Linux, "::INSTR"},
        {"ASRL/dev/ttyUSB0::INSTR", Platform::Windows, "ASRL3::INSTR"},
        {"GPIB::12::INSTR@visa@VISA", Platform::Linux, "before \"@VISA\""},
        {" @VISA", Platform::Linux, "before \"@VISA\""},
        {"GPIB0::12::200::INSTR", Platform::Linux, "secondary 96-126"},
        {"GPIB0::40::INSTR", Platform::Windows, "0-30"},
        {"GPIB::31::INSTR@ASRL/dev/ttyUSB0", Platform::Linux, "0-30"},
        {"GPIB::12::96::INSTR@ASRL/dev/ttyUSB0", Platform::Linux, "secondary"},
        {"GPIB::12::INSTR@TCPIP::h::1::SOCKET", Platform::Linux, "serial resource"},
        {"ASRL/dev/ttyUSB0::INSTR@GPIB::12", Platform::Linux, "GPIB::12::INSTR@ASRL"},
        {"COM3", Platform::Windows, "no instrument resource"},
    };
    for (const Bad& c : cases) {
        ResourceParse parse = ParseResource(c.text, c.platform);
        // Both checks let the loop go on, so one run reports each row that fails.
        EXPECT_FALSE(parse.ok) << c.text;
        EXPECT_NE(parse.error.find(c.errorMentions), std::string::npos) << c.text << " -> " << parse.error;
    }
}

}  // namespace
}  // namespace trelvik::instruments
