// The mDNS query's datagrams on Linux: one UDP socket on an ephemeral port,
// so that responders answer it directly (a one-shot query), read with poll
// until the time-out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "instruments/Mdns.h"
#include "instruments/Transport.h"

namespace trelvik::instruments::mdns_platform {

bool Exchange(const std::string& address, std::uint16_t port, const std::vector<std::uint8_t>& query,
              std::chrono::milliseconds timeout, std::size_t maxReplies, std::vector<std::vector<std::uint8_t>>& replies,
              std::string& error)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        error = address + " is no IPv4 address";
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const unsigned char hops = 255;  // what mDNS asks of multicast
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops);
    if (::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        error = "the query could not be sent to " + address + " (" + std::strerror(errno) + ")";
        ::close(fd);
        return false;
    }
    const Clock::time_point end = Clock::now() + timeout;
    while (replies.size() < maxReplies) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        std::vector<std::uint8_t> datagram(9000);
        const ssize_t got = ::recv(fd, datagram.data(), datagram.size(), 0);
        if (got < 0) continue;  // an ICMP refusal from a loopback without a responder
        datagram.resize(static_cast<std::size_t>(got));
        replies.push_back(std::move(datagram));
    }
    ::close(fd);
    return true;
}

}  // namespace trelvik::instruments::mdns_platform
