// The simulated instruments' links on Linux: a POSIX socket on the loopback,
// or a pseudo-terminal; a pipe wakes the server's thread to stop.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "sim/bench/ScpiServer.h"

namespace trelvik::simbench {
namespace {

// Resetting the descriptor to -1 makes a second call harmless and tells Run's poll that the link
// is gone.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// An unused descriptor stays -1. In the pty modes client is only a second name for masterFd, so it
// must not be closed on its own.
struct ScpiServer::Links {
    int listenFd = -1;
    int masterFd = -1;
    int slaveFd = -1;
    int wake[2] = {-1, -1};
    // The accepted socket, or the pty's master.
    int client = -1;
};

bool ScpiServer::OffersSerialLines() { return true; }

// Defined here because make_unique needs the complete Links type.
ScpiServer::ScpiServer(SimInstrument& instrument, Mode mode)
    : instrument_(instrument), mode_(mode), links_(std::make_unique<Links>()) {}

// A false return at any step may leave descriptors open; the caller then destroys the server, and
// the destructor closes them. The thread starts last, when the resource name and path are final,
// so both can be read without a lock.
bool ScpiServer::Start() {
    Links& l = *links_;
    if (::pipe2(l.wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    if (mode_ == Mode::Tcp) {
        l.listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (l.listenFd < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, which getsockname then reports for the resource
        // name.
        address.sin_port = 0;
        if (::bind(l.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(l.listenFd, 4) != 0)
            return false;
        socklen_t length = sizeof address;
        ::getsockname(l.listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        resource_ = "TCPIP::127.0.0.1::" + std::to_string(ntohs(address.sin_port)) + "::SOCKET";
    } else {
        l.masterFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (l.masterFd < 0 || ::grantpt(l.masterFd) != 0 || ::unlockpt(l.masterFd) != 0) return false;
        const char* name = ::ptsname(l.masterFd);
        if (!name) return false;
        path_ = name;
        // Held open so the line stays raw and the master sees no hang-up
        // between the client's openings.
        l.slaveFd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (l.slaveFd < 0) return false;
        termios t{};
        ::tcgetattr(l.slaveFd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(l.slaveFd, TCSANOW, &t);
        ::fcntl(l.masterFd, F_SETFL, ::fcntl(l.masterFd, F_GETFL) | O_NONBLOCK);
        resource_ = mode_ == Mode::Serial ? "ASRL" + path_ + "::INSTR"
                                          : "GPIB::" + std::to_string(address_) + "::INSTR@ASRL" + path_;
        l.client = l.masterFd;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

ScpiServer::~ScpiServer() {
    Links& l = *links_;
    if (thread_.joinable()) {
        char byte = 1;
        // The byte is never read back, so the pipe stays readable and every later poll on it, in
        // WaitStop, WriteAll or Run, also sees the stop.
        [[maybe_unused]] ssize_t n = ::write(l.wake[1], &byte, 1);
        // The thread must have ended before the descriptors it uses are closed.
        thread_.join();
    }
    // For a pty this is the same number as masterFd, which is closed below.
    if (mode_ == Mode::Tcp) CloseFd(l.client);
    CloseFd(l.listenFd);
    CloseFd(l.masterFd);
    CloseFd(l.slaveFd);
    CloseFd(l.wake[0]);
    CloseFd(l.wake[1]);
}

bool ScpiServer::WaitStop(std::chrono::milliseconds delay) {
    // A delay of 0 only asks whether a stop is already pending.
    pollfd p{links_->wake[0], POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(delay.count())) > 0;
}

bool ScpiServer::WriteAll(const std::string& bytes) {
    const int fd = links_->client;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end
        // the process. A pty master is no socket, so send fails with ENOTSOCK and write takes
        // over.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        // The descriptor does not block, so a full buffer is waited on here, at most one second at
        // a time. A client that reads nothing for that long counts as failed, and a stop ends the
        // wait at once.
        pollfd p[2] = {{fd, POLLOUT, 0}, {links_->wake[0], POLLIN, 0}};
        if (::poll(p, 2, 1000) <= 0 || (p[1].revents & POLLIN)) return false;
    }
    return true;
}

void ScpiServer::Run() {
    Links& l = *links_;
    for (;;) {
        pollfd p[3];
        nfds_t count = 0;
        // The wake pipe is always entry 0, the listener, if there is one, entry 1, and the client,
        // if there is one, the last. With neither, as after a pulled pty, the loop sleeps until
        // the stop.
        p[count++] = {l.wake[0], POLLIN, 0};
        if (l.listenFd >= 0) p[count++] = {l.listenFd, POLLIN, 0};
        if (l.client >= 0) p[count++] = {l.client, POLLIN, 0};
        if (::poll(p, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents & POLLIN) break;
        if (l.listenFd >= 0 && (p[1].revents & POLLIN)) {
            int accepted = ::accept4(l.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted >= 0) {
                // A new connection replaces the old, as on most instruments.
                CloseFd(l.client);
                l.client = accepted;
                // A half line from the old client must not be joined to the new one's first bytes.
                buffer_.clear();
            }
            // The poll results still describe the replaced client, so the loop polls again before
            // reading.
            continue;
        }
        // Hang-up and error count as well, because the read below is what discovers the end of the
        // connection.
        if (l.client < 0 || !(p[count - 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char chunk[4096];
        ssize_t n = ::read(l.client, chunk, sizeof chunk);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            if (mode_ == Mode::Tcp) {
                CloseFd(l.client);
                continue;
            }
            // A pty whose client went away: wait for the next opening.
            if (WaitStop(std::chrono::milliseconds(20))) break;
            continue;
        }
        if (Received(chunk, static_cast<std::size_t>(n))) continue;
        // Received also returns false when a write was broken off by the stop. After the
        // disconnect fault the link is closed first, and the next poll sees the stop.
        if (!dropped_ && WaitStop(std::chrono::milliseconds(0))) break;
        // A client that hung up before its replies loses its connection
        // only; the pulled cable (the disconnect fault) hangs up the pty too.
        if (mode_ == Mode::Tcp) {
            // The listener stays open, so a client can connect again even after the disconnect
            // fault.
            CloseFd(l.client);
        } else if (dropped_) {
            CloseFd(l.masterFd);
            CloseFd(l.slaveFd);
            l.client = -1;
        }
    }
}

}  // namespace trelvik::simbench
