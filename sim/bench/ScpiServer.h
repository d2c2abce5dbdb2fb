#pragma once
// Serves a simulated instrument the way a real one is reached: a raw SCPI
// socket on the loopback (an ephemeral port), a serial line on a pseudo-
// terminal, or a GPIB instrument behind a "++" adapter on a pseudo-terminal.
// One thread per server; the destructor stops it.
//
// The line handling, the adapter's "++" dialect and the faults' delivery are
// the same everywhere; the sockets, the pseudo-terminals and the thread's
// wake-up are the platform's (sim/bench/<platform>/ScpiServerLinks.cpp).
// Windows has no pseudo-terminals: there only the socket is served.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/bench/SimInstrument.h"

namespace trelvik::simbench {

class ScpiServer {
public:
    // Null when the server could not be made, or (serial and adapter) where
    // the platform has no pseudo-terminals.
    static std::unique_ptr<ScpiServer> ServeTcp(SimInstrument& instrument);
    static std::unique_ptr<ScpiServer> ServeSerial(SimInstrument& instrument);
    static std::unique_ptr<ScpiServer> ServeGpibAdapter(SimInstrument& instrument, int address);
    // Whether this platform serves serial lines and "++" adapters at all.
    static bool OffersSerialLines();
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
    // The platform's sockets or pseudo-terminal, the client connected now,
    // and what wakes the thread to stop.
    struct Links;

    ScpiServer(SimInstrument& instrument, Mode mode);
    // The platform's: opens the link and starts the thread.
    bool Start();
    // The platform's: serves until stopped, handing each line to HandleLine.
    void Run();
    // The platform's: true when stopped within `delay`.
    bool WaitStop(std::chrono::milliseconds delay);
    // The platform's: the bytes to the connected client; false when the
    // connection failed or the server is stopping.
    bool WriteAll(const std::string& bytes);

    // Bytes from the client: each whole line handled, the rest kept for the
    // next; false when the connection must go (stopped or dropped).
    bool Received(const char* bytes, std::size_t count);
    bool HandleLine(std::string line);
    bool Deliver(const SimReply& reply);

    SimInstrument& instrument_;
    Mode mode_;
    int address_ = 0;
    std::unique_ptr<Links> links_;
    std::string resource_;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> dropped_{false};
    // What the client sent after its last whole line.
    std::string buffer_;
    // The adapter's state: the addressed instrument and its unread reply.
    int adapterAddress_ = -1;
    bool autoRead_ = true;
    SimReply pending_;
};

}  // namespace trelvik::simbench
