#include "sim/PtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace trelvik::sim {

namespace {

void CloseFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::unique_ptr<PtyLine> PtyLine::Create()
{
    std::unique_ptr<PtyLine> line(new PtyLine());
    char dirTemplate[] = "/tmp/trelvik-sim-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) return nullptr;
    line->dir_ = dirTemplate;
    line->link_ = line->dir_ + "/ttySIM";
    line->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (line->wakeFd_ < 0) return nullptr;
    return line;
}

PtyLine::~PtyLine()
{
    Disconnect();
    CloseFd(wakeFd_);
    if (!dir_.empty()) ::rmdir(dir_.c_str());
}

// A new pty pair with the slave in raw mode (so nothing is echoed back into
// the master while nobody else has configured the line), and the link
// pointed at it. The link is made beside and renamed over, so the path never
// names a half-made port.
bool PtyLine::Connect()
{
    if (master_ >= 0) return true;
    int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return false;
    char name[128];
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
        ::close(m);
        return false;
    }
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        ::close(m);
        return false;
    }
    termios tio{};
    if (::tcgetattr(s, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(s, TCSANOW, &tio);
    }
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    const std::string temp = link_ + ".new";
    ::unlink(temp.c_str());
    if (::symlink(name, temp.c_str()) != 0 || ::rename(temp.c_str(), link_.c_str()) != 0) {
        ::unlink(temp.c_str());
        ::close(s);
        ::close(m);
        return false;
    }
    master_ = m;
    slave_ = s;
    return true;
}

// The tool's open descriptor sees the hang-up once both our ends are shut.
void PtyLine::Disconnect()
{
    if (!link_.empty()) ::unlink(link_.c_str());
    CloseFd(master_);
    CloseFd(slave_);
}

std::size_t PtyLine::Read(std::uint8_t* buffer, std::size_t size)
{
    if (master_ < 0) return 0;
    std::size_t total = 0;
    while (total < size) {
        const ssize_t got = ::read(master_, buffer + total, size - total);
        if (got > 0) {
            total += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;  // EAGAIN: all read; EIO cannot happen while our slave is open
    }
    return total;
}

long PtyLine::Write(const std::uint8_t* bytes, std::size_t count)
{
    if (master_ < 0) return -1;
    ssize_t written;
    do {
        written = ::write(master_, bytes, count);
    } while (written < 0 && errno == EINTR);
    if (written < 0) return errno == EAGAIN ? 0 : -1;
    return static_cast<long>(written);
}

void PtyLine::Wait(std::optional<Clock::time_point> deadline, bool wantWrite)
{
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {master_, POLLIN, 0}};
    if (wantWrite) fds[1].events |= POLLOUT;
    const nfds_t count = master_ >= 0 ? 2 : 1;
    timespec wait{};
    timespec* timeout = nullptr;
    if (deadline) {
        const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        wait.tv_sec = static_cast<time_t>(ns / 1000000000);
        wait.tv_nsec = static_cast<long>(ns % 1000000000);
        timeout = &wait;
    }
    ::ppoll(fds, count, timeout, nullptr);
    if (fds[0].revents & POLLIN) {
        std::uint64_t value;
        while (::read(wakeFd_, &value, sizeof value) > 0) {
        }
    }
}

void PtyLine::Wake()
{
    const std::uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(wakeFd_, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

}  // namespace trelvik::sim
