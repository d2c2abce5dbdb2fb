// The simulated instruments' links on Windows: a Winsock socket on the
// loopback. There are no pseudo-terminals, so no serial line or "++" adapter
// is served. The thread waits in select() for a short slice at a time and
// looks at the stop flag between slices; a fault's delay waits on a
// condition the destructor signals, so stopping is prompt either way.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <condition_variable>
#include <mutex>

#include "sim/bench/ScpiServer.h"

namespace trelvik::simbench {
namespace {

// How long the thread may take to see that it must stop.
constexpr long kWakeSliceMicroseconds = 20000;
// How long a client that reads nothing may hold up a reply.
constexpr auto kWriteBound = std::chrono::seconds(1);

void CloseSocket(SOCKET& s) {
    if (s != INVALID_SOCKET) ::closesocket(s);
    s = INVALID_SOCKET;
}

void SetNonBlocking(SOCKET s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

// 1: ready, 0: not within the slice, -1: failed.
int WaitSlice(SOCKET s, bool write) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval slice{0, kWakeSliceMicroseconds};
    const int n = ::select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &slice);
    return n < 0 ? -1 : n;
}

bool StartWinsock() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace

struct ScpiServer::Links {
    SOCKET listening = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    std::mutex mutex;
    std::condition_variable stopped;
    bool stop = false;

    bool Stopping() {
        std::lock_guard lock(mutex);
        return stop;
    }
};

bool ScpiServer::OffersSerialLines() { return false; }

ScpiServer::ScpiServer(SimInstrument& instrument, Mode mode)
    : instrument_(instrument), mode_(mode), links_(std::make_unique<Links>()) {}

bool ScpiServer::Start() {
    if (mode_ != Mode::Tcp || !StartWinsock()) return false;
    Links& l = *links_;
    l.listening = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (l.listening == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(l.listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(l.listening, 4) != 0)
        return false;
    int length = sizeof address;
    if (::getsockname(l.listening, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    SetNonBlocking(l.listening);
    resource_ = "TCPIP::127.0.0.1::" + std::to_string(ntohs(address.sin_port)) + "::SOCKET";
    thread_ = std::thread([this] { Run(); });
    return true;
}

ScpiServer::~ScpiServer() {
    Links& l = *links_;
    if (thread_.joinable()) {
        {
            std::lock_guard lock(l.mutex);
            l.stop = true;
        }
        l.stopped.notify_all();
        thread_.join();
    }
    CloseSocket(l.client);
    CloseSocket(l.listening);
}

bool ScpiServer::WaitStop(std::chrono::milliseconds delay) {
    Links& l = *links_;
    std::unique_lock lock(l.mutex);
    return l.stopped.wait_for(lock, delay, [&] { return l.stop; });
}

bool ScpiServer::WriteAll(const std::string& bytes) {
    Links& l = *links_;
    const auto bound = std::chrono::steady_clock::now() + kWriteBound;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int n = ::send(l.client, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
        if (WaitSlice(l.client, true) < 0 || l.Stopping() || std::chrono::steady_clock::now() > bound) return false;
    }
    return true;
}

void ScpiServer::Run() {
    Links& l = *links_;
    while (!l.Stopping()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(l.listening, &readable);
        if (l.client != INVALID_SOCKET) FD_SET(l.client, &readable);
        timeval slice{0, kWakeSliceMicroseconds};
        if (::select(0, &readable, nullptr, nullptr, &slice) <= 0) continue;
        if (FD_ISSET(l.listening, &readable)) {
            SOCKET accepted = ::accept(l.listening, nullptr, nullptr);
            if (accepted != INVALID_SOCKET) {
                // A new connection replaces the old, as on most instruments.
                SetNonBlocking(accepted);
                CloseSocket(l.client);
                l.client = accepted;
                buffer_.clear();
            }
            continue;
        }
        if (l.client == INVALID_SOCKET || !FD_ISSET(l.client, &readable)) continue;
        char chunk[4096];
        const int n = ::recv(l.client, chunk, sizeof chunk, 0);
        if (n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK) continue;
        if (n <= 0) {
            CloseSocket(l.client);
            continue;
        }
        if (Received(chunk, static_cast<std::size_t>(n))) continue;
        if (!dropped_ && l.Stopping()) break;
        // The cable is pulled (the disconnect fault), or the client hung up
        // before its replies: its connection closes, the next is served.
        CloseSocket(l.client);
    }
}

}  // namespace trelvik::simbench
