#pragma once
// Serves a simulated instrument over VXI-11 on the loopback, so the VXI-11
// client is exercised end to end: a hand-written ONC RPC server (record
// marking over TCP, XDR by hand) for the core channel on an ephemeral port,
// and the portmapper on port 111 that a client asks for that port, both on
// one loopback address. That is 127.0.0.2 (or another of 127/8) rather than
// 127.0.0.1, so a client that expects nothing to answer VXI-11 on 127.0.0.1
// is not answered meanwhile, and servers on different addresses run side by
// side. Port 111 is bound only when it is free, which takes root (or
// CAP_NET_BIND_SERVICE) and no rpcbind listening on all addresses; otherwise
// Serve says why, and nothing of a running rpcbind is touched.
// One thread serves every connection; the destructor stops it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/bench/SimInstrument.h"

namespace trelvik::simbench {

class Vxi11Server {
public:
    struct Started {
        std::unique_ptr<Vxi11Server> server;
        std::string error;  // why it could not start, when server is empty
    };
    // `host`: a loopback address in 127/8. The instrument answers there as
    // the VXI-11 device `device`.
    static Started Serve(SimInstrument& instrument, std::string host = "127.0.0.2", std::string device = "inst0");
    ~Vxi11Server();
    Vxi11Server(const Vxi11Server&) = delete;
    Vxi11Server& operator=(const Vxi11Server&) = delete;

    // TCPIP::<host>::<device>::INSTR
    std::string Resource() const { return "TCPIP::" + host_ + "::" + device_ + "::INSTR"; }
    std::uint16_t CorePort() const { return corePort_; }
    // Whether a connection was dropped by the disconnect fault.
    bool Dropped() const { return dropped_; }
    // While set, no device_read is answered at all, not even at its
    // io_timeout: an instrument whose RPC service hangs. The client's RPC
    // library would wait its own 25 s.
    void SetHung(bool hung) { hung_ = hung; }
    // The RPC calls served so far, as "program/version/procedure" (for the
    // portmapper: which protocol version the client asked in).
    std::vector<std::string> Calls() const;

private:
    struct Reply {
        std::string bytes;  // with the terminator
        std::chrono::steady_clock::time_point readyAt;
        bool cut = false;
    };
    struct Link {
        std::string partial;  // written without END so far
        std::vector<Reply> replies;
    };
    // A device_read waiting for its reply or its io_timeout.
    struct HeldRead {
        std::uint32_t xid = 0;
        std::uint32_t lid = 0;
        std::uint32_t requestSize = 0;
        std::chrono::steady_clock::time_point ioDeadline;
    };
    enum class Role { Portmapper, Core };
    struct Connection;

    Vxi11Server(SimInstrument& instrument, std::string host, std::string device)
        : instrument_(instrument), host_(std::move(host)), device_(std::move(device)) {}
    std::string Start();
    void Run();
    // false when the connection must close.
    bool HandleRecord(Connection& connection, const std::string& record);
    bool ServeCore(Connection& connection, std::uint32_t xid, std::uint32_t procedure, std::string_view args);
    std::string ServePortmapper(std::uint32_t xid, std::uint32_t version, std::uint32_t procedure, std::string_view args);
    void TakeMessage(Link& link, const std::string& message);
    enum class ReadStep { Wait, Answered, Close };
    ReadStep TryRead(Connection& connection, const HeldRead& read);
    // When a held read must be looked at again: its io_timeout or its reply's time.
    std::chrono::steady_clock::time_point WakeAt(const HeldRead& read) const;
    bool Send(Connection& connection, const std::string& body);
    void NoteCall(std::uint32_t program, std::uint32_t version, std::uint32_t procedure);

    SimInstrument& instrument_;
    std::string host_;
    std::uint32_t hostAddress_ = 0;  // host byte order
    std::string device_;
    int portmapperFd_ = -1;
    int portmapperUdpFd_ = -1;  // held so no other portmapper answers there meanwhile
    int coreFd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t corePort_ = 0;
    std::thread thread_;
    std::atomic<bool> dropped_{false};
    std::atomic<bool> hung_{false};
    std::map<std::uint32_t, Link> links_;
    std::uint32_t nextLid_ = 1;
    mutable std::mutex callsMutex_;
    std::vector<std::string> calls_;
};

}  // namespace trelvik::simbench
