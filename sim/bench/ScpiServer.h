#pragma once
// Serves a simulated instrument the way a real one is reached: a raw SCPI
// socket on the loopback (an ephemeral port), a serial line on a pseudo-
// terminal, or a GPIB instrument behind a "++" adapter on a pseudo-terminal.
// One thread per server; the destructor stops it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/bench/SimInstrument.h"

namespace trelvik::simbench {

class ScpiServer {
public:
    static std::unique_ptr<ScpiServer> ServeTcp(SimInstrument& instrument);
    static std::unique_ptr<ScpiServer> ServeSerial(SimInstrument& instrument);
    static std::unique_ptr<ScpiServer> ServeGpibAdapter(SimInstrument& instrument, int address);
    ~ScpiServer();
    ScpiServer(const ScpiServer&) = delete;
    ScpiServer& operator=(const ScpiServer&) = delete;

    // The VISA resource a client opens: TCPIP::127.0.0.1::<port>::SOCKET,
    // ASRL/dev/pts/N::INSTR or GPIB::<address>::INSTR@ASRL/dev/pts/N.
    std::string Resource() const { return resource_; }
    // The pty's slave path (serial and adapter servers).
    std::string Path() const { return path_; }
    // Whether the link was dropped by the disconnect fault.
    bool Dropped() const;

private:
    enum class Mode { Tcp, Serial, GpibAdapter };
    ScpiServer(SimInstrument& instrument, Mode mode) : instrument_(instrument), mode_(mode) {}
    bool Start();
    void Run();
    // false when the connection must go (stopped or dropped).
    bool Deliver(int fd, const SimReply& reply);
    bool HandleLine(int fd, std::string line);
    bool WaitStop(std::chrono::milliseconds delay);
    bool WriteAll(int fd, const std::string& bytes);

    SimInstrument& instrument_;
    Mode mode_;
    int address_ = 0;
    int listenFd_ = -1;
    int masterFd_ = -1;
    int slaveFd_ = -1;
    int wake_[2] = {-1, -1};
    std::string resource_;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> dropped_{false};
    // The adapter's state: the addressed instrument and its unread reply.
    int adapterAddress_ = -1;
    bool autoRead_ = true;
    SimReply pending_;
};

}  // namespace trelvik::simbench
