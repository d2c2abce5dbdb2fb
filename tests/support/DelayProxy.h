#pragma once
// A TCP proxy on a free loopback port that carries bytes to an upstream
// loopback port only after a delay (each chunk held `delay` before it is
// passed on): a slow network or a server that answers slowly, for the tests
// of the line's server. A delay longer than the test stalls the server
// outright. Stopped (its threads joined) when the object goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace trelvik::testing {

class DelayProxy {
public:
    DelayProxy(int upstreamPort, std::chrono::milliseconds delay) : upstream_(upstreamPort), delay_(delay)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        threads_.emplace_back([this] { Accept(); });
    }

    ~DelayProxy()
    {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
        ::close(listener_);
    }

    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    int Port() const { return port_; }
    int Connections() const { return connections_; }

private:
    static bool Readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 50) > 0;
    }

    void Accept()
    {
        while (!stop_) {
            if (!Readable(listener_)) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(upstream_));
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            ++connections_;
            auto open = std::make_shared<std::atomic<int>>(2);
            const std::lock_guard lock(mutex_);
            // Joined in the destructor, after the accepting thread (this one).
            pumps_.emplace_back([this, client, server, open] { Pump(client, server, open); });
            pumps_.emplace_back([this, client, server, open] { Pump(server, client, open); });
        }
        const std::lock_guard lock(mutex_);
        for (std::thread& pump : pumps_) pump.join();
    }

    // Bytes from `from` to `to`, each chunk held back by the delay.
    void Pump(int from, int to, const std::shared_ptr<std::atomic<int>>& open)
    {
        char buffer[16384];
        while (!stop_) {
            if (!Readable(from)) continue;
            const ssize_t got = ::read(from, buffer, sizeof buffer);
            if (got <= 0) break;
            const auto until = std::chrono::steady_clock::now() + delay_;
            while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (stop_) break;
            if (::send(to, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) break;
        }
        ::shutdown(to, SHUT_WR);
        if (--*open == 0) {
            ::close(from);
            ::close(to);
        }
    }

    int upstream_;
    std::chrono::milliseconds delay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::thread> threads_;
    std::vector<std::thread> pumps_;
};

}  // namespace trelvik::testing
