#include "sim/bench/ScpiServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace trelvik::simbench {
namespace {


void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::unique_ptr<ScpiServer> ScpiServer::ServeTcp(SimInstrument& instrument) {
    std::unique_ptr<ScpiServer> server(new ScpiServer(instrument, Mode::Tcp));
    return server->Start() ? std::move(server) : nullptr;
}

std::unique_ptr<ScpiServer> ScpiServer::ServeSerial(SimInstrument& instrument) {
    std::unique_ptr<ScpiServer> server(new ScpiServer(instrument, Mode::Serial));
    return server->Start() ? std::move(server) : nullptr;
}

std::unique_ptr<ScpiServer> ScpiServer::ServeGpibAdapter(SimInstrument& instrument, int address) {
    std::unique_ptr<ScpiServer> server(new ScpiServer(instrument, Mode::GpibAdapter));
    server->address_ = address;
    return server->Start() ? std::move(server) : nullptr;
}

bool ScpiServer::Start() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    if (mode_ == Mode::Tcp) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 4) != 0)
            return false;
        socklen_t length = sizeof address;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        resource_ = "TCPIP::127.0.0.1::" + std::to_string(ntohs(address.sin_port)) + "::SOCKET";
    } else {
        masterFd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (masterFd_ < 0 || ::grantpt(masterFd_) != 0 || ::unlockpt(masterFd_) != 0) return false;
        const char* name = ::ptsname(masterFd_);
        if (!name) return false;
        path_ = name;
        // Held open so the line stays raw and the master sees no hang-up
        // between the client's openings.
        slaveFd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slaveFd_ < 0) return false;
        termios t{};
        ::tcgetattr(slaveFd_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slaveFd_, TCSANOW, &t);
        ::fcntl(masterFd_, F_SETFL, ::fcntl(masterFd_, F_GETFL) | O_NONBLOCK);
        resource_ = mode_ == Mode::Serial ? "ASRL" + path_ + "::INSTR"
                                          : "GPIB::" + std::to_string(address_) + "::INSTR@ASRL" + path_;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

ScpiServer::~ScpiServer() {
    if (thread_.joinable()) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    CloseFd(listenFd_);
    CloseFd(masterFd_);
    CloseFd(slaveFd_);
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
}

bool ScpiServer::Dropped() const { return dropped_; }

bool ScpiServer::WaitStop(std::chrono::milliseconds delay) {
    pollfd p{wake_[0], POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(delay.count())) > 0;
}

bool ScpiServer::WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p[2] = {{fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, 1000) <= 0 || (p[1].revents & POLLIN)) return false;
    }
    return true;
}

bool ScpiServer::Deliver(int fd, const SimReply& reply) {
    if (!reply.text) return true;
    if (reply.delay.count() > 0 && WaitStop(reply.delay)) return false;
    if (reply.cutMidway) {
        WriteAll(fd, reply.text->substr(0, reply.text->size() / 2));
        dropped_ = true;
        return false;
    }
    return WriteAll(fd, *reply.text + "\n");
}

bool ScpiServer::HandleLine(int fd, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (mode_ != Mode::GpibAdapter) return Deliver(fd, instrument_.Handle(line));
    if (line.rfind("++", 0) == 0) {
        std::string command = line.substr(2);
        if (command.rfind("addr ", 0) == 0) adapterAddress_ = std::atoi(command.c_str() + 5);
        else if (command.rfind("auto ", 0) == 0) autoRead_ = command[5] == '1';
        else if (command == "ver") return WriteAll(fd, "Simulated GPIB-USB controller 1.0\n");
        else if (command.rfind("read", 0) == 0) {
            SimReply reply = pending_;
            pending_ = SimReply{};
            return Deliver(fd, reply);
        }
        return true;
    }
    // The adapter strips its escapes before passing the bytes on.
    std::string data;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b' && i + 1 < line.size()) ++i;
        data += line[i];
    }
    // Only the addressed instrument listens.
    if (adapterAddress_ != address_) return true;
    SimReply reply = instrument_.Handle(data);
    if (autoRead_) return Deliver(fd, reply);
    pending_ = reply;
    return true;
}

void ScpiServer::Run() {
    int client = mode_ == Mode::Tcp ? -1 : masterFd_;
    std::string buffer;
    for (;;) {
        pollfd p[3];
        nfds_t count = 0;
        p[count++] = {wake_[0], POLLIN, 0};
        if (listenFd_ >= 0) p[count++] = {listenFd_, POLLIN, 0};
        if (client >= 0) p[count++] = {client, POLLIN, 0};
        if (::poll(p, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents & POLLIN) break;
        if (listenFd_ >= 0 && (p[1].revents & POLLIN)) {
            int accepted = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted >= 0) {
                // A new connection replaces the old, as on most instruments.
                if (client >= 0) ::close(client);
                client = accepted;
                buffer.clear();
            }
            continue;
        }
        if (client < 0 || !(p[count - 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char chunk[4096];
        ssize_t n = ::read(client, chunk, sizeof chunk);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            if (mode_ == Mode::Tcp) {
                ::close(client);
                client = -1;
                continue;
            }
            // A pty whose client went away: wait for the next opening.
            if (WaitStop(std::chrono::milliseconds(20))) break;
            continue;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        bool keep = true;
        std::size_t end;
        while (keep && (end = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            keep = HandleLine(client, line);
        }
        if (!keep) {
            if (dropped_) {
                // The cable is pulled: the socket closes, the pty hangs up.
                if (mode_ == Mode::Tcp) ::close(client);
                else CloseFd(masterFd_), CloseFd(slaveFd_);
                client = -1;
                buffer.clear();
                continue;
            }
            break;
        }
    }
    if (mode_ == Mode::Tcp && client >= 0) ::close(client);
}

}  // namespace trelvik::simbench
