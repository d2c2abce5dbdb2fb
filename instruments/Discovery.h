#pragma once
// What instruments this computer can see, for a listing: LAN instruments
// that answer a VXI-11 broadcast, USB test-and-measurement devices, and
// serial ports. Each search is bounded; what a platform or build cannot
// search is said in `note` with `available` false, never guessed.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace trelvik::instruments {

struct FoundResource {
    std::string resource;  // the VISA resource name to open it with
    std::string detail;    // what else is known: the device node, USB ids, an identity given by discovery
    bool isRadioBridge = false;  // a serial port on the radio's own USB bridge
};

struct Discovery {
    bool available = true;
    std::vector<FoundResource> found;
    std::string note;  // why a search was not made or failed
};

// VXI-11 instruments that answer a broadcast within `timeout`.
Discovery DiscoverLan(std::chrono::milliseconds timeout);
// usbtmc devices under `sysRoot` (normally "/sys"), as USB::vid::pid::serial::INSTR.
Discovery ListUsbtmc(const std::string& sysRoot);
// Serial ports under `sysRoot` (Linux) or the system's COM ports (Windows).
Discovery ListSerialPorts(const std::string& sysRoot);

// The folder of the running program (to find the shipped profiles beside it).
std::filesystem::path ProgramFolder();

}  // namespace trelvik::instruments
