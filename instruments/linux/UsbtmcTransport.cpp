// USB test-and-measurement class instruments through the kernel's usbtmc
// driver: a character device that takes a program message per write and
// gives a response message per read, with its own time-out ioctl.

#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "instruments/linux/FdTransport.h"

namespace trelvik::instruments::linux_links {
namespace {

std::string ReadAttribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

bool HexEquals(const std::string& text, std::uint16_t expected) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && end == text.data() + text.size() && value == expected;
}

// A real usbtmc node: the clear ioctl, and poll() that does not report
// plain replies, so reads block for at most the driver's time-out.
class UsbtmcTransport final : public FdTransport {
public:
    UsbtmcTransport(int fd, bool isDriver) : FdTransport(fd, isDriver), isDriver_(isDriver) {}

    ReadResult Read(Clock::time_point deadline) override {
        if (!isDriver_) return FdTransport::Read(deadline);
        // The driver's read cannot be woken, and one that times out may lose
        // the reply: a cancel is taken before the read, not during it.
        if (Cancelled()) return CancelledRead();
        ReadResult result;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        __u32 timeout = static_cast<__u32>(left < 100 ? 100 : left);
        ::ioctl(fd_, USBTMC_IOCTL_SET_TIMEOUT, &timeout);
        std::string message;
        for (;;) {
            char buffer[4096];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == ETIMEDOUT) {
                result.status = ReadStatus::TimedOut;
                return result;
            }
            if (n < 0) {
                result.status = ReadStatus::LinkLost;
                result.why = std::strerror(errno);
                return result;
            }
            message.append(buffer, static_cast<std::size_t>(n));
            if (message.size() > kMaxReplyBytes) {
                result.status = ReadStatus::TooLong;
                result.text = std::move(message);
                return result;
            }
            if (static_cast<std::size_t>(n) < sizeof buffer) break;
        }
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
        result.status = ReadStatus::Message;
        result.text = std::move(message);
        return result;
    }

    void DiscardInput() override {
        // The driver hands out a reply only when read; there is no stream to drain.
        if (!isDriver_) FdTransport::DiscardInput();
    }

    void Clear() override {
        if (isDriver_) ::ioctl(fd_, USBTMC_IOCTL_CLEAR);
        else FdTransport::Clear();
    }

private:
    bool isDriver_;
};

}  // namespace

std::string FindUsbtmcNode(std::uint16_t vendorId, std::uint16_t productId, const std::string& serialNumber,
                           const std::string& sysRoot, std::string& error) {
    namespace fs = std::filesystem;
    fs::path classDir = fs::path(sysRoot) / "class/usbmisc";
    std::error_code ec;
    std::string found;
    for (const auto& entry : fs::directory_iterator(classDir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("usbtmc", 0) != 0) continue;
        // device -> the USB interface; its parent holds the ids.
        fs::path usbDevice = entry.path() / "device/..";
        if (!HexEquals(ReadAttribute(usbDevice / "idVendor"), vendorId) ||
            !HexEquals(ReadAttribute(usbDevice / "idProduct"), productId))
            continue;
        if (!serialNumber.empty() && ReadAttribute(usbDevice / "serial") != serialNumber) continue;
        std::string node = "/dev/" + name;
        if (found.empty() || node < found) found = node;
    }
    if (found.empty()) {
        char ids[32];
        std::snprintf(ids, sizeof ids, "0x%04X::0x%04X", vendorId, productId);
        error = std::string("no USB instrument ") + ids + (serialNumber.empty() ? "" : "::" + serialNumber) +
                " is attached through the usbtmc driver (is it plugged in, and is the usbtmc module loaded?)";
    }
    return found;
}

OpenResult OpenUsbtmc(const std::string& path) {
    OpenResult result;
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = "cannot open " + path + ": " + std::strerror(errno) +
                       (errno == EACCES ? " (a udev rule must give your user the usbtmc device)" : "");
        return result;
    }
    // The driver answers its time-out ioctl; anything else (a stand-in) is
    // read as a stream of lines.
    __u32 timeout = 0;
    bool isDriver = ::ioctl(fd, USBTMC_IOCTL_GET_TIMEOUT, &timeout) == 0;
    if (isDriver) {
        int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    result.transport = std::make_unique<UsbtmcTransport>(fd, isDriver);
    return result;
}

}  // namespace trelvik::instruments::linux_links
