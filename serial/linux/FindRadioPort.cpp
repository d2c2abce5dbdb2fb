#include "serial/linux/FindRadioPort.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "serial/LineSettings.h"

namespace trelvik {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInterfaceZero = "00";
constexpr std::string_view kUsbTtyPrefix = "ttyUSB";
constexpr std::string_view kAcmTtyPrefix = "ttyACM";
constexpr std::size_t kMaxTtyName = 32;
constexpr std::size_t kMaxAttributeBytes = 256;

// A sysfs attribute is a short text file ending in a line feed.
std::optional<std::string> ReadSysfsAttribute(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char buffer[kMaxAttributeBytes];
    ssize_t count = 0;
    do {
        count = ::read(fd, buffer, sizeof buffer);
    } while (count < 0 && errno == EINTR);
    ::close(fd);
    if (count < 0) {
        return std::nullopt;
    }
    std::string text(buffer, static_cast<std::size_t>(count));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.pop_back();
    }
    return text;
}

// idVendor and idProduct hold four hexadecimal digits ("10c4").
bool IsHexId(const std::optional<std::string>& text, std::uint16_t id)
{
    if (!text || text->empty()) {
        return false;
    }
    unsigned value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, ec] = std::from_chars(text->data(), end, value, 16);
    return ec == std::errc() && stop == end && value == id;
}

// Sorted, so that the same tree always gives the same answer.
std::vector<std::string> EntryNames(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool IsDirectory(const fs::path& path)
{
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// What one place of the device (the device itself, or its interface 0) offers
// as a tty: the first plain name, and whether any tty-like entry was there.
struct TtyScan {
    std::optional<std::string> name;
    bool sawCandidate = false;
    std::string refusedName;
};

// A USB serial driver puts its tty in a directory named after it (ttyUSBn);
// the ACM driver puts it in a "tty" class directory below (tty/ttyACMn).
TtyScan ScanForTty(const fs::path& dir)
{
    TtyScan scan;
    auto consider = [&scan](const fs::path& parent, const std::vector<std::string>& names, std::string_view prefix) {
        for (const std::string& name : names) {
            if (scan.name || name.rfind(prefix, 0) != 0 || !IsDirectory(parent / name)) {
                continue;
            }
            scan.sawCandidate = true;
            if (IsPlainTtyName(name)) {
                scan.name = name;
            } else if (scan.refusedName.empty()) {
                scan.refusedName = name;
            }
        }
    };
    consider(dir, EntryNames(dir), kUsbTtyPrefix);
    consider(dir / "tty", EntryNames(dir / "tty"), kAcmTtyPrefix);
    return scan;
}

bool IsRadio(const fs::path& device, std::string_view instanceName)
{
    const auto serial = ReadSysfsAttribute(device / "serial");
    return serial && *serial == instanceName && IsHexId(ReadSysfsAttribute(device / "idVendor"), kRadioVendorId) &&
           IsHexId(ReadSysfsAttribute(device / "idProduct"), kRadioProductId);
}

// Interfaces are the subdirectories "<device>:<config>.<interface>".
std::optional<fs::path> InterfaceZero(const fs::path& device, const std::string& deviceName)
{
    const std::string prefix = deviceName + ":";
    for (const std::string& name : EntryNames(device)) {
        if (name.rfind(prefix, 0) != 0) {
            continue;
        }
        if (ReadSysfsAttribute(device / name / "bInterfaceNumber") == kInterfaceZero) {
            return device / name;
        }
    }
    return std::nullopt;
}

// The device itself is asked first; its interface 0 only when the device
// offers no tty at all. A tty-like entry whose name is refused still ends the
// search for this device: it is there, but unusable.
PortLookup LookAtDevice(const fs::path& device, const std::string& deviceName, const DiscoveryRoots& roots)
{
    TtyScan scan = ScanForTty(device);
    if (!scan.sawCandidate) {
        if (const auto interface = InterfaceZero(device, deviceName)) {
            scan = ScanForTty(*interface);
        }
    }
    PortLookup lookup;
    if (scan.name) {
        lookup.outcome = PortLookup::Outcome::Found;
        lookup.devicePath = (fs::path(roots.devRoot) / *scan.name).string();
        lookup.portNumber = TtyNumberOf(*scan.name);
        return lookup;
    }
    lookup.outcome = PortLookup::Outcome::Unusable;
    lookup.detail = scan.sawCandidate ? "USB device " + deviceName + " offers a tty with an unusable name"
                                      : "USB device " + deviceName + " offers no serial port";
    return lookup;
}

}  // namespace

bool IsPlainTtyName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxTtyName) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
}

int TtyNumberOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::size_t first = name.size();
    while (first > 0 && std::isdigit(static_cast<unsigned char>(name[first - 1])) != 0) {
        --first;
    }
    if (first == name.size()) {
        return -1;
    }
    int number = -1;
    const auto [end, ec] = std::from_chars(name.data() + first, name.data() + name.size(), number);
    return ec == std::errc() && end == name.data() + name.size() ? number : -1;
}

PortLookup FindRadioPort(std::string_view instanceName, const DiscoveryRoots& roots)
{
    const fs::path devices = fs::path(roots.sysfsRoot) / "bus" / "usb" / "devices";
    PortLookup unusable;
    for (const std::string& name : EntryNames(devices)) {
        const fs::path device = devices / name;
        if (!IsRadio(device, instanceName)) {
            continue;
        }
        PortLookup lookup = LookAtDevice(device, name, roots);
        if (lookup.outcome == PortLookup::Outcome::Found) {
            return lookup;
        }
        if (unusable.outcome == PortLookup::Outcome::NotFound) {
            unusable = lookup;
        }
    }
    return unusable;
}

}  // namespace trelvik
