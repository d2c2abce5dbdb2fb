/*
 * Carries bytes over non-blocking IPv4 TCP sockets and puts poll before or after the socket calls,
 * so that each wait for the peer has a limit. Connect hands out the file descriptor as a
 * SocketHandle, which the other functions turn back into an int. The caller owns it until Close;
 * nothing else is kept between calls.
 */
#include "tests/visa/StandInSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace trelvik::standin {

SocketHandle Connect(const std::string& host, std::uint16_t port, unsigned timeoutMs)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return kNoSocket;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int result = fd < 0 ? -1 : ::connect(fd, found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    if (fd < 0) return kNoSocket;
    if (result < 0 && errno == EINPROGRESS) {
        // The connection is still being made. Writable only means that the attempt has ended, a
        // refusal included; SO_ERROR tells which way.
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        result = ::poll(&p, 1, static_cast<int>(timeoutMs)) == 1 &&
                         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0
                     ? 0
                     : -1;
    }
    if (result < 0) {
        ::close(fd);
        return kNoSocket;
    }
    return fd;
}

bool SendAll(SocketHandle socket, const char* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which by default ends
        // the process.
        const ssize_t n = ::send(static_cast<int>(socket), bytes + done, count - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{static_cast<int>(socket), POLLOUT, 0};
            // One second for each stall, not for the whole buffer.
            if (::poll(&p, 1, 1000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

Received Receive(SocketHandle socket, char* bytes, std::size_t count, unsigned timeoutMs, std::size_t& got)
{
    got = 0;
    pollfd p{static_cast<int>(socket), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeoutMs));
    if (ready == 0) return Received::TimedOut;
    // A signal that cuts the wait short counts as a time-out, which leaves the session usable.
    if (ready < 0) return errno == EINTR ? Received::TimedOut : Received::Failed;
    const ssize_t n = ::recv(static_cast<int>(socket), bytes, count, 0);
    if (n == 0) return Received::Closed;
    if (n < 0) return errno == EAGAIN ? Received::TimedOut : Received::Failed;
    got = static_cast<std::size_t>(n);
    return Received::Bytes;
}

void Close(SocketHandle socket) { ::close(static_cast<int>(socket)); }

}  // namespace trelvik::standin
