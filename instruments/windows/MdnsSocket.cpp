// The mDNS query's datagrams on Windows: one Winsock UDP socket on an
// ephemeral port (a one-shot query, answered directly), read with select
// until the time-out.

#include <winsock2.h>
#include <ws2tcpip.h>

#include "instruments/Mdns.h"
#include "instruments/Transport.h"

namespace trelvik::instruments::mdns_platform {

// Appends each datagram to replies as it came, unparsed. False means the query never went out;
// silence until the time-out is still true. Entries already in replies count towards maxReplies.
bool Exchange(const std::string& address, std::uint16_t port, const std::vector<std::uint8_t>& query,
              std::chrono::milliseconds timeout, std::size_t maxReplies, std::vector<std::vector<std::uint8_t>>& replies,
              std::string& error)
{
    WSADATA data;
    // Each successful WSAStartup needs its own WSACleanup, so every return below this one makes
    // that call.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error = "Winsock would not start";
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // inet_pton takes numeric addresses only; a host name is refused here, not looked up.
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        error = address + " is no IPv4 address";
        ::WSACleanup();
        return false;
    }
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        error = "no UDP socket (Winsock error " + std::to_string(::WSAGetLastError()) + ")";
        ::WSACleanup();
        return false;
    }
    const DWORD hops = 255;
    ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&hops), sizeof hops);
    if (::sendto(s, reinterpret_cast<const char*>(query.data()), static_cast<int>(query.size()), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR) {
        error = "the query could not be sent to " + address + " (Winsock error " +
                std::to_string(::WSAGetLastError()) + ")";
        ::closesocket(s);
        ::WSACleanup();
        return false;
    }
    const Clock::time_point end = Clock::now() + timeout;
    while (replies.size() < maxReplies) {
        // Worked out afresh on each pass, so a stream of replies cannot stretch the wait past end.
        // Less than a whole millisecond left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        // 1500 ms left becomes 1 s and 500000 µs.
        timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
        // Winsock ignores the first argument. A time-out (0) and a failure (negative) both end the
        // collecting and keep what has arrived.
        if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) break;
        std::vector<std::uint8_t> datagram(9000);
        const int got = ::recv(s, reinterpret_cast<char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
        // A datagram larger than the buffer also fails here and is dropped.
        if (got == SOCKET_ERROR) continue;  // a refusal from a port without a responder
        datagram.resize(static_cast<std::size_t>(got));
        replies.push_back(std::move(datagram));
    }
    ::closesocket(s);
    ::WSACleanup();
    return true;
}

}  // namespace trelvik::instruments::mdns_platform
