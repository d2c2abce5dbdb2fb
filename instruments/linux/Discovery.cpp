// The Linux searches: sysfs for usbtmc devices and serial ports; the LAN
// search is in the VXI-11 file the build picks.

#include "instruments/Discovery.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "serial/LineSettings.h"

namespace trelvik::instruments {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be read gives an empty string, just as an empty one does; the
// callers take that as the device not stating the value.
std::string Attribute(const fs::path& file)
{
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
    return value;
}

// The USB device above a sysfs device folder: the nearest one with idVendor.
fs::path UsbDeviceOf(const fs::path& device)
{
    std::error_code ec;
    // A sysfs class entry reaches its device through symbolic links, so the path is resolved
    // first; only then do the parent folders follow the real device tree. The climb looks at six
    // folders at most, beginning with the device's own, and an empty path means none of them had
    // both ids.
    fs::path at = fs::canonical(device, ec);
    if (ec) return {};
    for (int up = 0; up < 6 && !at.empty() && at != at.root_path(); ++up, at = at.parent_path()) {
        if (fs::exists(at / "idVendor", ec) && fs::exists(at / "idProduct", ec)) return at;
    }
    return {};
}

// Sysfs writes the ids as bare hexadecimal, so "1a86" gives 0x1A86; text that is no number, the
// empty string included, gives 0.
unsigned Hex(const std::string& text)
{
    unsigned value = 0;
    return std::sscanf(text.c_str(), "%x", &value) == 1 ? value : 0;
}

// With the error code given, a folder that cannot be opened yields an empty list and not an
// exception. The order is that of the text, so ttyUSB10 comes before ttyUSB2.
std::vector<fs::path> Entries(const fs::path& folder, const std::string& prefix)
{
    std::vector<fs::path> entries;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) entries.push_back(entry.path());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace

Discovery ListUsbtmc(const std::string& sysRoot)
{
    Discovery discovery;
    for (const fs::path& entry : Entries(fs::path(sysRoot) / "class" / "usbmisc", "usbtmc")) {
        const fs::path usb = UsbDeviceOf(entry / "device");
        if (usb.empty()) continue;
        const std::string serial = Attribute(usb / "serial");
        char ids[40];
        // Ids 1234 and 5678 with serial AB1 make USB::0x1234::0x5678::AB1::INSTR; without a serial
        // number that field is left out whole, giving USB::0x1234::0x5678::INSTR.
        std::snprintf(ids, sizeof ids, "USB::0x%04X::0x%04X::", Hex(Attribute(usb / "idVendor")),
                      Hex(Attribute(usb / "idProduct")));
        FoundResource found;
        found.resource = std::string(ids) + (serial.empty() ? "" : serial + "::") + "INSTR";
        found.detail = "/dev/" + entry.filename().string();
        const std::string maker = Attribute(usb / "manufacturer");
        const std::string product = Attribute(usb / "product");
        if (!maker.empty() || !product.empty()) found.detail += " (" + maker + (maker.empty() ? "" : " ") + product + ")";
        discovery.found.push_back(std::move(found));
    }
    return discovery;
}

Discovery ListSerialPorts(const std::string& sysRoot)
{
    Discovery discovery;
    std::error_code ec;
    for (const fs::path& entry : Entries(fs::path(sysRoot) / "class" / "tty", "tty")) {
        // Only a tty with a device behind it is a port; a legacy 8250 slot
        // on the platform bus is there whether or not a UART is.
        if (!fs::exists(entry / "device", ec)) continue;
        // The link's last component names the bus. If it cannot be read the name is empty, so the
        // port stays in the list.
        const std::string subsystem = fs::read_symlink(entry / "device" / "subsystem", ec).filename().string();
        if (subsystem == "platform" && entry.filename().string().rfind("ttyS", 0) == 0) continue;
        FoundResource found;
        const std::string node = "/dev/" + entry.filename().string();
        found.resource = "ASRL" + node + "::INSTR";
        found.detail = node;
        const fs::path usb = UsbDeviceOf(entry / "device");
        if (!usb.empty()) {
            const unsigned vendor = Hex(Attribute(usb / "idVendor"));
            const unsigned product = Hex(Attribute(usb / "idProduct"));
            char ids[16];
            std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
            found.detail += std::string(" USB ") + ids;
            const std::string name = Attribute(usb / "product");
            if (!name.empty()) found.detail += " (" + name + ")";
            // Both ids must match, and only a port with a USB device above it gets this far.
            found.isRadioBridge = vendor == kRadioVendorId && product == kRadioProductId;
        }
        discovery.found.push_back(std::move(found));
    }
    return discovery;
}

// The kernel's link names the running executable whatever the working directory is; an empty path
// means it could not be read.
fs::path ProgramFolder()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

}  // namespace trelvik::instruments
