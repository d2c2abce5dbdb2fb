#pragma once
// Where an instrument is, written the way test engineers already write it:
// VISA resource names. The one form VISA has no name for, a GPIB instrument
// behind a USB-serial "++" adapter, is the GPIB name with the adapter's serial
// resource after an '@':  GPIB::12::INSTR@ASRL/dev/ttyUSB0  (Windows:
// GPIB0::12::INSTR@ASRL3::INSTR for the adapter on COM3).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace trelvik::instruments {

enum class Platform { Linux, Windows };

// The platform this build runs on (chosen by the build, not by #ifdef).
Platform HostPlatform();

// TCPIP::host::port::SOCKET — SCPI over a raw socket, lines end in "\n".
struct TcpSocketResource {
    std::string host;
    std::uint16_t port = 0;
};

// TCPIP::host[::device]::INSTR — VXI-11, the device defaults to "inst0".
struct Vxi11Resource {
    std::string host;
    std::string device = "inst0";
};

// USB::vid::pid[::serial]::INSTR found through sysfs, or a /dev/usbtmcN path.
struct UsbtmcResource {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serialNumber;  // empty: the first instrument with these ids
    std::string devicePath;    // set when the user named the node itself
};

// ASRL/dev/ttyUSB0::INSTR (Linux) or ASRLn::INSTR = COMn (Windows).
struct SerialResource {
    std::string port;  // "/dev/ttyUSB0" or "COM3"
};

// GPIB::addr::INSTR@<serial resource of the "++" adapter>.
struct GpibAdapterResource {
    SerialResource adapter;
    int address = 0;  // primary address, 0-30
};

// A resource only an installed VISA library opens: a GPIB card's
// GPIB0::12::INSTR, a HiSLIP TCPIP::host::hislip0::INSTR, or any resource
// the user marks with a trailing "@VISA" (TCPIP::host::5025::SOCKET@VISA),
// handed to the VISA as `name` (without the mark).
struct VisaResource {
    std::string name;
};

using ResourceTarget =
    std::variant<TcpSocketResource, Vxi11Resource, UsbtmcResource, SerialResource, GpibAdapterResource, VisaResource>;

struct Resource {
    ResourceTarget target;
    std::string text;  // as the user typed it, trimmed
};

struct ResourceParse {
    bool ok = false;
    Resource resource;
    std::string error;  // why not, in words that show the right form
};

ResourceParse ParseResource(std::string_view text, Platform platform = HostPlatform());

}  // namespace trelvik::instruments
