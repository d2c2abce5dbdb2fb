/*
 * Carries instrument messages over a Linux file descriptor, and opens the TCP sockets and serial
 * lines that supply one. Both openers return either a transport that owns its non-blocking
 * descriptor or an error text, having closed whatever they opened. Writing and reading try the
 * descriptor, wait in poll when it is not ready, and look for a cancel on each round until the
 * deadline passes. Received bytes gather in one assembler that outlives a single read, so part of
 * a reply or a second reply is kept for the next call.
 */
#include "instruments/linux/FdTransport.h"

#include "serial/linux/DeviceLock.h"
#include "serial/linux/ExclusiveLock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trelvik::instruments::linux_links {
namespace {

// The cast drops the fraction, so one is added to keep poll from waking just before the deadline:
// 12.7 ms left becomes 12, then 13. The cap of 60000 keeps the value within an int, and the read
// and write loops simply poll again after it.
int MillisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60000 ? 60000 : static_cast<int>(left) + 1;
}

std::string SystemWords(int error) { return std::strerror(error); }

}  // namespace

FdTransport::~FdTransport() {
    // A derived class that has closed the descriptor itself leaves -1 here, so it is not closed
    // twice.
    if (fd_ >= 0) ::close(fd_);
}

// The newline joins the message in one buffer, so both are offered to the descriptor in a single
// call; a device that takes one message per write depends on that.
WriteResult FdTransport::Write(std::string_view message, Clock::time_point deadline) {
    std::string line(message);
    line += '\n';
    return WriteRaw(line, deadline);
}

// The descriptor may take only part of the bytes, so the loop goes on from what was accepted. A
// failure can therefore come after some of the message has already gone out.
WriteResult FdTransport::WriteRaw(std::string_view bytes, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (Cancelled()) return {false, kCancelledWords};
        // A socket whose peer has gone must fail the write, not raise SIGPIPE.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // Serial lines and device nodes are no sockets and refuse send() with ENOTSOCK; they have
        // no SIGPIPE to hold back, so a plain write serves them.
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return {false, SystemWords(errno)};
        pollfd p{fd_, POLLOUT, 0};
        int waited = ::poll(&p, 1, MillisecondsUntil(SliceEnd(deadline)));
        // The wait ends at the moment SliceEnd gives, which need not be the deadline, so a poll
        // that returns 0 counts as a time-out only when the clock agrees.
        if (waited == 0 && Clock::now() >= deadline) return {false, "the instrument takes no more input (write timed out)"};
        // When POLLOUT is set along with an error flag the loop tries the write again, and that
        // call's errno then gives the reason.
        if (waited > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT))
            return {false, "the connection was closed"};
    }
    return {true, {}};
}

ReadResult FdTransport::Read(Clock::time_point deadline) {
    for (;;) {
        // A message already complete from an earlier read is handed out first, without touching
        // the descriptor and even when the deadline has passed or a cancel is set.
        if (auto message = pending_.Take()) return *message;
        if (Cancelled()) return CancelledRead(pending_.Unfinished(ReadStatus::LinkLost).text);
        pollfd p{fd_, POLLIN, 0};
        int waited = ::poll(&p, 1, MillisecondsUntil(SliceEnd(deadline)));
        if (waited < 0 && errno == EINTR) continue;
        if (waited == 0) {
            if (Clock::now() < deadline) continue;
            // What has arrived of an unfinished reply goes back with the time-out.
            return pending_.Unfinished(ReadStatus::TimedOut);
        }
        char buffer[4096];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            pending_.Append(buffer, static_cast<std::size_t>(n));
            // A short read marks the end of the message here, so a missing terminator is supplied:
            // 12 bytes without a newline become a complete message. A read that fills all 4096
            // bytes may have more behind it and is left open.
            if (messagePerRead_ && static_cast<std::size_t>(n) < sizeof buffer && !pending_.HasTerminator())
                pending_.Append("\n", 1);
            continue;
        }
        // Poll can announce data that is gone by the time of the read; the loop then waits again
        // under the same deadline.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        return pending_.Unfinished(ReadStatus::LinkLost,
                                   n == 0 ? "the instrument closed the connection" : SystemWords(errno));
    }
}

// A bare descriptor has no device clear to send, so dropping the input is all that is done; a link
// that has one overrides this.
void FdTransport::Clear() { DiscardInput(); }

// Drops the assembled bytes and whatever has already arrived, without waiting for more. The 64
// rounds, at most 262144 bytes, keep an instrument that sends without pause from holding the
// caller here.
void FdTransport::DiscardInput() {
    pending_.Clear();
    char buffer[4096];
    for (int i = 0; i < 64; ++i) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
        if (::read(fd_, buffer, sizeof buffer) <= 0) return;
    }
}

OpenResult OpenTcpSocket(const std::string& host, unsigned port, std::chrono::milliseconds connectTimeout) {
    OpenResult result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int lookup = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (lookup != 0) {
        result.error = "cannot find the host \"" + host + "\": " + ::gai_strerror(lookup);
        return result;
    }
    // The clock starts after the name lookup, whose time is not counted, and all the addresses
    // share this one deadline. If the first uses it up, the next gets a poll of 0 ms.
    Clock::time_point deadline = Clock::now() + connectTimeout;
    std::string lastError = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = SystemWords(errno);
            continue;
        }
        int connected = ::connect(fd, a->ai_addr, a->ai_addrlen);
        // A non-blocking connect goes on in the background. The socket turns writable when it
        // ends, in success or failure, and SO_ERROR tells which; the result is put into errno so
        // that the failure path below serves both cases.
        if (connected < 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int waited = ::poll(&p, 1, MillisecondsUntil(deadline));
            int error = 0;
            socklen_t length = sizeof error;
            if (waited <= 0) {
                error = ETIMEDOUT;
            } else {
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
            connected = error == 0 ? 0 : -1;
            errno = error;
        }
        if (connected == 0) {
            // Commands are short, so they are sent at once and not held back to be joined with
            // later ones.
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            ::freeaddrinfo(found);
            result.transport = std::make_unique<FdTransport>(fd);
            return result;
        }
        // Read before close(), which may change errno. With several addresses, the last one's
        // failure is reported.
        lastError = SystemWords(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    result.error = "cannot connect to " + host + " port " + std::to_string(port) + ": " + lastError;
    return result;
}

namespace {

// B0 stands for a speed not in the table, such as 14400. It must not reach the line settings,
// where it means hang up.
speed_t SpeedConstant(unsigned baud) {
    switch (baud) {
    case 300: return B300;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
    }
}

}  // namespace

namespace {

// A serial line held as the radio's link holds its own: the UUCP lock, the
// program's flock and the tty's exclusive mode, given up in that order's
// reverse when the instrument is closed.
class TtyTransport final : public FdTransport {
public:
    TtyTransport(int fd, std::unique_ptr<DeviceLock> lock) : FdTransport(fd), lock_(std::move(lock)) {}
    ~TtyTransport() override {
        // The members are destroyed after this body, so the lock file is still held while the
        // exclusive mode is cleared and the port closed.
        ClearExclusiveMode(fd_);
        ::close(fd_);
        // Keeps the base destructor from closing the number again, when it might already belong to
        // another file.
        fd_ = -1;
    }

private:
    std::unique_ptr<DeviceLock> lock_;
};

// A holder of 0 means the process is not known, and only then is the attempt's note added. With
// process 812 and no name the text begins "is in use by another program (process 812)", after the
// path.
std::string InUseWords(const std::string& path, const LockAttempt& attempt) {
    std::string holder = attempt.holderName.empty() ? std::string("another program") : attempt.holderName;
    if (attempt.holder > 0) holder += " (process " + std::to_string(attempt.holder) + ")";
    std::string words = path + " is in use by " + holder;
    if (attempt.holderIsTrelvik) words += ", which may be talking to the radio on it";
    if (!attempt.lockFile.empty()) words += "; its lock is " + attempt.lockFile;
    if (attempt.holder == 0 && !attempt.note.empty()) words += " (" + attempt.note + ")";
    return words;
}

}  // namespace

OpenResult OpenTty(const std::string& path, const SerialSettings& settings) {
    OpenResult result;
    speed_t speed = SpeedConstant(settings.baud);
    if (speed == B0) {
        result.error = std::to_string(settings.baud) + " baud is no standard serial speed";
        return result;
    }
    // Before the node is opened (an opening may change its modem lines): a
    // port another program holds, the radio's above all, is not touched.
    LockAttempt claim = TakeDeviceLock(path, SystemLockDirs());
    // Only a port known to be in use stops the opening; the other outcomes go on to the two locks
    // taken on the descriptor.
    if (claim.outcome == LockAttempt::Outcome::InUse) {
        result.error = InUseWords(path, claim);
        return result;
    }
    // O_NOCTTY keeps the port from becoming the program's controlling terminal, and O_NONBLOCK
    // keeps the opening from waiting for a carrier signal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.error = "cannot open " + path + ": " + SystemWords(errno);
        return result;
    }
    // The lock file is shared within this process: the flock keeps out the
    // window's own radio link, and any other copy of the tool, root's too.
    if (!LockForThisProgram(fd)) {
        // Saved because close() may change errno before the words are chosen.
        const int error = errno;
        ::close(fd);
        result.error = error == EWOULDBLOCK ? path + " is in use by another link of this program or another Trelvik (it holds the port)"
                                            : "cannot lock " + path + ": " + SystemWords(error);
        return result;
    }
    if (!SetExclusiveMode(fd)) {
        const int error = errno;
        ::close(fd);
        result.error = error == ENOTTY ? path + " is no serial port" : "cannot take " + path + " for this program: " + SystemWords(error);
        return result;
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        result.error = path + " is no serial port: " + SystemWords(errno);
        ClearExclusiveMode(fd);
        ::close(fd);
        return result;
    }
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // These bits are cleared first because the port keeps the settings of its last user. For 7
    // data bits, even parity and 1 stop bit, CS7 and PARENB are then set; odd parity needs PARODD
    // as well.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= settings.dataBits == 7 ? CS7 : CS8;
    if (settings.parity != Parity::None) t.c_cflag |= PARENB;
    if (settings.parity == Parity::Odd) t.c_cflag |= PARODD;
    if (settings.stopBits == 2) t.c_cflag |= CSTOPB;
    if (settings.flow == FlowControl::Hardware) t.c_cflag |= CRTSCTS;
    if (settings.flow == FlowControl::Software) t.c_iflag |= IXON | IXOFF;
    // With both at zero a read returns at once with what is there, and the waiting is left to poll
    // and its deadline.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        result.error = "cannot set the line of " + path + ": " + SystemWords(errno);
        ClearExclusiveMode(fd);
        ::close(fd);
        return result;
    }
    ::tcflush(fd, TCIOFLUSH);
    // From here the transport owns the descriptor and the lock, and the port stays claimed for as
    // long as it lives.
    result.transport = std::make_unique<TtyTransport>(fd, std::move(claim.lock));
    return result;
}

}  // namespace trelvik::instruments::linux_links
