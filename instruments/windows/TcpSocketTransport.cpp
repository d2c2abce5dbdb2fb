// The raw SCPI socket through Winsock: non-blocking, every wait a select()
// against the exchange's deadline.

#include "instruments/windows/TcpSocketTransport.h"
#include "instruments/ReplyAssembler.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

namespace trelvik::instruments::windows_links {
namespace {

// Gives select() the time left until the deadline, split into seconds and microseconds: 2,500,000
// microseconds become 2 and 500,000. A deadline already passed gives zero, which makes select()
// look once and return instead of being handed a negative time.
timeval TimeLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    timeval tv{};
    tv.tv_sec = static_cast<long>(left / 1000000);
    tv.tv_usec = static_cast<long>(left % 1000000);
    return tv;
}

// 0: timed out, 1: ready, -1: failed.
int WaitFor(SOCKET s, bool write, Clock::time_point deadline) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Winsock reports a failed non-blocking connect in the exception set, not the write set.
    // Without this set a refused connection would look like one that is merely slow, and would use
    // up the whole timeout.
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(s, &errors);
    timeval tv = TimeLeft(deadline);
    // Winsock ignores the first argument, so it can stay 0.
    int n = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
    if (n < 0) return -1;
    if (n == 0) return 0;
    return FD_ISSET(s, &errors) ? -1 : 1;
}

class WinsockTransport final : public Transport {
public:
    explicit WinsockTransport(SOCKET s) : socket_(s) {}
    ~WinsockTransport() override { ::closesocket(socket_); }

    WriteResult Write(std::string_view message, Clock::time_point deadline) override {
        std::string line(message);
        line += '\n';
        std::size_t done = 0;
        // send() may take only part of the line, so done counts the bytes accepted and the next
        // call starts after them. With 10 bytes to go and 4 taken, the next call offers the other
        // 6.
        while (done < line.size()) {
            int n = ::send(socket_, line.data() + done, static_cast<int>(line.size() - done), 0);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (::WSAGetLastError() != WSAEWOULDBLOCK) return {false, "the connection was closed"};
            if (Cancelled()) return {false, kCancelledWords};
            int ready = WaitFor(socket_, true, SliceEnd(deadline));
            // A wait may end at its slice rather than at the deadline. Going round again tries the
            // send and then looks at Cancelled(), so a cancel is noticed between slices.
            if (ready == 0 && Clock::now() < deadline) continue;
            if (ready == 0) return {false, "the instrument takes no more input (write timed out)"};
            if (ready < 0) return {false, "the connection was closed"};
        }
        return {true, {}};
    }

    ReadResult Read(Clock::time_point deadline) override {
        for (;;) {
            // A message already assembled is returned before cancellation, the deadline or the
            // socket is looked at, so one left from an earlier receive is still delivered.
            if (auto message = pending_.Take()) return *message;
            if (Cancelled()) return CancelledRead(pending_.Unfinished(ReadStatus::LinkLost).text);
            int ready = WaitFor(socket_, false, SliceEnd(deadline));
            if (ready == 0 && Clock::now() < deadline) continue;
            if (ready == 0) return pending_.Unfinished(ReadStatus::TimedOut);
            char buffer[4096];
            int n = ready > 0 ? ::recv(socket_, buffer, sizeof buffer, 0) : -1;
            if (n > 0) {
                pending_.Append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            // Readiness from select() is only a hint: a receive that then finds nothing goes back
            // to waiting. Zero bytes means the other side closed the connection.
            if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) continue;
            return pending_.Unfinished(ReadStatus::LinkLost,
                                       n == 0 ? "the instrument closed the connection" : "the connection failed");
        }
    }

    void Clear() override { DiscardInput(); }

    void DiscardInput() override {
        pending_.Clear();
        char buffer[4096];
        // The socket is non-blocking, so recv() fails at once when nothing is left and ends the
        // loop. The 64 rounds cap the discard at 262,144 bytes, so an instrument that keeps
        // sending cannot hold the caller here.
        for (int i = 0; i < 64 && ::recv(socket_, buffer, sizeof buffer, 0) > 0; ++i) {
        }
    }

private:
    SOCKET socket_;
    ReplyAssembler pending_;
};

}  // namespace

OpenResult OpenTcpSocket(const std::string& host, unsigned port, std::chrono::milliseconds connectTimeout) {
    static std::once_flag started;
    // Winsock must be started before any other socket call; call_once does it at the first open,
    // even when several threads open together.
    std::call_once(started, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    OpenResult result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        result.error = "cannot find the host \"" + host + "\"";
        return result;
    }
    // One deadline covers the attempts on all the addresses found, not each of them. It starts
    // after the name lookup, whose time does not count.
    Clock::time_point deadline = Clock::now() + connectTimeout;
    for (addrinfo* a = found; a; a = a->ai_next) {
        SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) continue;
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        int connected = ::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen));
        // A non-blocking connect normally returns at once with WSAEWOULDBLOCK; the socket turns
        // writable when the connection is made. A timeout and a failure both move on to the next
        // address.
        if (connected != 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) connected = WaitFor(s, true, deadline) == 1 ? 0 : -1;
        if (connected == 0) {
            BOOL on = TRUE;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            ::freeaddrinfo(found);
            // From here the transport owns the socket and closes it in its destructor.
            result.transport = std::make_unique<WinsockTransport>(s);
            return result;
        }
        ::closesocket(s);
    }
    ::freeaddrinfo(found);
    result.error = "cannot connect to " + host + " port " + std::to_string(port);
    return result;
}

}  // namespace trelvik::instruments::windows_links
