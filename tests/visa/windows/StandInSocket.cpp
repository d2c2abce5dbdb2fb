/*
 * Carries bytes over non-blocking IPv4 Winsock sockets, with select setting the limit of each
 * wait. Connect starts Winsock, so it has to come before the other functions, and hands out the
 * SOCKET as a SocketHandle for the caller to own until Close. Besides the outcome of that start,
 * nothing is kept between calls.
 */
#include "tests/visa/StandInSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace trelvik::standin {

SocketHandle Connect(const std::string& host, std::uint16_t port, unsigned timeoutMs)
{
    // Runs once in the process, at the first Connect; if it fails, each later Connect fails too.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return kNoSocket;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return kNoSocket;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        ::freeaddrinfo(found);
        return kNoSocket;
    }
    // Set before connecting, so that connect returns at once and select can bound the wait.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    int result = ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen));
    ::freeaddrinfo(found);
    if (result == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        // Winsock reports a failed attempt in the third set, not as writable, so without it a
        // refusal would be noticed only when the time ran out.
        FD_SET(s, &failed);
        // Seconds and microseconds: 2500 ms becomes 2 and 500000.
        timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
        // Winsock ignores select's first argument.
        result = ::select(0, nullptr, &writable, &failed, &wait) == 1 && FD_ISSET(s, &writable) ? 0 : SOCKET_ERROR;
    }
    if (result == SOCKET_ERROR) {
        ::closesocket(s);
        return kNoSocket;
    }
    return static_cast<SocketHandle>(s);
}

bool SendAll(SocketHandle socket, const char* bytes, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const int n = ::send(static_cast<SOCKET>(socket), bytes + done, static_cast<int>(count - done), 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(static_cast<SOCKET>(socket), &writable);
            // One second for each stall, not for the whole buffer.
            timeval wait{1, 0};
            if (::select(0, nullptr, &writable, nullptr, &wait) != 1) return false;
        } else {
            return false;
        }
    }
    return true;
}

Received Receive(SocketHandle socket, char* bytes, std::size_t count, unsigned timeoutMs, std::size_t& got)
{
    got = 0;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(socket), &readable);
    timeval wait{static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
    const int ready = ::select(0, &readable, nullptr, nullptr, &wait);
    if (ready == 0) return Received::TimedOut;
    if (ready == SOCKET_ERROR) return Received::Failed;
    const int n = ::recv(static_cast<SOCKET>(socket), bytes, static_cast<int>(count), 0);
    if (n == 0) return Received::Closed;
    // Nothing to read after all is no failure of the connection, so the caller may try again.
    if (n == SOCKET_ERROR) return ::WSAGetLastError() == WSAEWOULDBLOCK ? Received::TimedOut : Received::Failed;
    got = static_cast<std::size_t>(n);
    return Received::Bytes;
}

void Close(SocketHandle socket) { ::closesocket(static_cast<SOCKET>(socket)); }

}  // namespace trelvik::standin
