/*
 * Speaks ONC RPC and VXI-11 over non-blocking sockets from one poll loop, turning device_write
 * calls into SimInstrument::Handle calls and device_read calls into the replies those gave. Run
 * cuts each TCP stream into records; HandleRecord checks the RPC header and passes the arguments
 * to ServePortmapper or ServeCore, depending on the listener the connection came through.
 * TakeMessage queues timed replies on a link, and TryRead hands them out or leaves the read held.
 * Links and connections belong to the serving thread alone, so they need no lock; the call log has
 * a mutex, and dropped_ and hung_ are atomic.
 */
#include "sim/bench/linux/Vxi11Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace trelvik::simbench {

using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kPortmapperProgram = 100000;
constexpr std::uint32_t kCoreProgram = 0x0607AF;
constexpr std::uint32_t kCoreVersion = 1;
constexpr std::uint16_t kPortmapperPort = 111;
constexpr std::uint32_t kIpprotoTcp = 6;
// What the core channel says it takes in one device_write.
constexpr std::uint32_t kMaxRecvSize = 4096;
// A record larger than this is no client of ours: the connection goes.
constexpr std::size_t kMaxRecord = 1 << 20;

// RPC message fields.
constexpr std::uint32_t kCall = 0, kReply = 1;
constexpr std::uint32_t kMsgAccepted = 0, kMsgDenied = 1, kRpcMismatch = 0;
constexpr std::uint32_t kSuccess = 0, kProgUnavail = 1, kProgMismatch = 2, kProcUnavail = 3, kGarbageArgs = 4;

// VXI-11 core procedures, error codes, flags and read reasons.
enum CoreProcedure : std::uint32_t {
    kNull = 0,
    kCreateLink = 10,
    kDeviceWrite = 11,
    kDeviceRead = 12,
    kDeviceReadStb = 13,
    kDeviceTrigger = 14,
    kDeviceClear = 15,
    kDeviceRemote = 16,
    kDeviceLocal = 17,
    kDestroyLink = 23,
};
// These travel inside an RPC reply whose own status is kSuccess: the RPC layer reports only
// whether the call could be decoded and dispatched.
constexpr std::uint32_t kNoError = 0, kDeviceNotAccessible = 3, kInvalidLinkId = 4, kIoTimeout = 15;
constexpr std::uint32_t kFlagEnd = 8;
constexpr std::uint32_t kReasonRequestCount = 1, kReasonEnd = 4;

// Reads big-endian XDR fields with a sticky failure: after one short or oversized field every
// later read gives 0 or an empty string. Callers can therefore read a whole argument list and test
// Ok() once, before using the values. It only views the bytes, which must outlive it.
class XdrReader {
public:
    explicit XdrReader(std::string_view bytes) : bytes_(bytes) {}
    bool Ok() const { return ok_; }
    std::string_view Rest() const { return ok_ ? bytes_.substr(at_) : std::string_view{}; }
    std::uint32_t U32() {
        // at_ never passes the end of bytes_, so the subtraction cannot wrap.
        if (!ok_ || bytes_.size() - at_ < 4) return Fail(), 0;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes_[at_++]);
        return value;
    }
    // opaque<> and string<>: a length, the bytes, padding to four.
    std::string Opaque(std::size_t limit = kMaxRecord) {
        std::uint32_t length = U32();
        std::size_t padded = (static_cast<std::size_t>(length) + 3) & ~std::size_t{3};
        // The limit is tested as well as the bytes left, so a huge length is refused before
        // anything is copied. A length of 5 needs 8 bytes here: 5 of data and 3 of padding.
        if (!ok_ || length > limit || bytes_.size() - at_ < padded) return Fail(), std::string();
        std::string value(bytes_.substr(at_, length));
        at_ += padded;
        return value;
    }

private:
    void Fail() { ok_ = false; }
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

class XdrWriter {
public:
    XdrWriter& U32(std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes_ += static_cast<char>(value >> shift & 0xFF);
        return *this;
    }
    XdrWriter& Opaque(std::string_view value) {
        U32(static_cast<std::uint32_t>(value.size()));
        bytes_ += value;
        // The outer modulo keeps an aligned value unpadded: size 5 gets 3 zero bytes, size 8 gets
        // (4 - 0) % 4 = 0.
        bytes_.append((4 - value.size() % 4) % 4, '\0');
        return *this;
    }
    // Moves the bytes out, so it comes last in a chain such as Accepted(...).U32(...).Take().
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// An accepted reply's header, with the null verifier.
XdrWriter Accepted(std::uint32_t xid, std::uint32_t status) {
    XdrWriter out;
    out.U32(xid).U32(kReply).U32(kMsgAccepted).U32(0).U32(0).U32(status);
    return out;
}

// low and high tell the client the range of program versions it may use instead.
std::string Mismatch(std::uint32_t xid, std::uint32_t low, std::uint32_t high) {
    return Accepted(xid, kProgMismatch).U32(low).U32(high).Take();
}

// Resetting to -1 makes a second call harmless and lets the destructor run over descriptors that
// were never opened.
void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string WhyNotBound(int error) {
    if (error == EACCES || error == EPERM)
        return "port 111, where a VXI-11 client asks the portmapper for the core channel, can be bound only by root "
               "(or with CAP_NET_BIND_SERVICE)";
    if (error == EADDRINUSE)
        return "port 111 is taken (an rpcbind or portmapper runs here); it is left alone";
    return std::string("cannot bind port 111: ") + std::strerror(error);
}

// A socket on host:port, or -1 with errno set.
int BindLoopback(std::uint32_t host, int type, std::uint16_t port) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // Lets a server started right after another reuse a port still in
    // TIME_WAIT; it never lets two listen on one port.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 8) != 0)) {
        // close() may overwrite errno, and Start builds its message from the errno of the failed
        // bind or listen.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

// State of one accepted TCP connection. It has no destructor that closes fd, so it can move about
// inside Run's vector; Run closes the descriptor itself.
struct Vxi11Server::Connection {
    int fd = -1;
    Role role = Role::Core;
    std::string input;   // bytes not yet taken into a record
    std::string record;  // the fragments of the record under way
    std::optional<HeldRead> held;
};

Vxi11Server::Started Vxi11Server::Serve(SimInstrument& instrument, std::string host, std::string device) {
    Started started;
    // The constructor is private, which rules out make_unique. If Start fails, this pointer
    // destroys the half-started server on return, and the destructor closes whatever had been
    // opened.
    std::unique_ptr<Vxi11Server> server(new Vxi11Server(instrument, std::move(host), std::move(device)));
    started.error = server->Start();
    if (started.error.empty()) started.server = std::move(server);
    return started;
}

std::string Vxi11Server::Start() {
    in_addr parsed{};
    if (::inet_pton(AF_INET, host_.c_str(), &parsed) != 1 || (ntohl(parsed.s_addr) >> 24) != 127)
        return host_ + " is no loopback address (127.x.y.z)";
    hostAddress_ = ntohl(parsed.s_addr);
    portmapperFd_ = BindLoopback(hostAddress_, SOCK_STREAM, kPortmapperPort);
    if (portmapperFd_ < 0) return WhyNotBound(errno);
    portmapperUdpFd_ = BindLoopback(hostAddress_, SOCK_DGRAM, kPortmapperPort);
    if (portmapperUdpFd_ < 0) return WhyNotBound(errno);
    // Port 0 lets the kernel choose a free port; getsockname below finds out which, so that the
    // portmapper can announce it.
    coreFd_ = BindLoopback(hostAddress_, SOCK_STREAM, 0);
    if (coreFd_ < 0) return std::string("cannot open the core channel: ") + std::strerror(errno);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(coreFd_, reinterpret_cast<sockaddr*>(&address), &length);
    corePort_ = ntohs(address.sin_port);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("cannot start: ") + std::strerror(errno);
    // The thread starts last because Run uses the sockets, corePort_ and the wake pipe without any
    // lock.
    thread_ = std::thread([this] { Run(); });
    return {};
}

Vxi11Server::~Vxi11Server() {
    if (thread_.joinable()) {
        char byte = 1;
        // The byte is never read from the pipe, so it stays visible both to a Send waiting for
        // room and to the next poll in Run. The join must come before the closes below, as the
        // thread still polls these descriptors.
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
        thread_.join();
    }
    CloseFd(portmapperFd_);
    CloseFd(portmapperUdpFd_);
    CloseFd(coreFd_);
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
}

std::vector<std::string> Vxi11Server::Calls() const {
    std::lock_guard lock(callsMutex_);
    return calls_;
}

void Vxi11Server::NoteCall(std::uint32_t program, std::uint32_t version, std::uint32_t procedure) {
    std::lock_guard lock(callsMutex_);
    calls_.push_back(std::to_string(program) + "/" + std::to_string(version) + "/" + std::to_string(procedure));
}

// Sends one reply as a single record and returns false when the connection should be closed. It
// runs on the only serving thread, so a client that does not read holds up the others while this
// waits, up to a second for each wait.
bool Vxi11Server::Send(Connection& connection, const std::string& body) {
    XdrWriter mark;
    // The high bit marks the last fragment and the other 31 bits hold the length: a bare 24-byte
    // accepted header goes out under the mark 0x80000018.
    mark.U32(0x80000000u | static_cast<std::uint32_t>(body.size()));  // one fragment, the last
    std::string bytes = mark.Take() + body;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        ssize_t n = ::send(connection.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        pollfd p[2] = {{connection.fd, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(p, 2, 1000) <= 0 || (p[1].revents & POLLIN)) return false;
    }
    return true;
}

// Checks the RPC call header, then dispatches on the connection's role. A record that is no call,
// or whose header is cut short, gets no reply and closes the connection; a well-formed call that
// cannot be served gets an RPC error and the connection stays.
bool Vxi11Server::HandleRecord(Connection& connection, const std::string& record) {
    XdrReader in(record);
    const std::uint32_t xid = in.U32();
    // A failed read returns 0, which equals kCall, so Ok() has to be tested too.
    if (in.U32() != kCall || !in.Ok()) return false;
    const std::uint32_t rpcVersion = in.U32();
    const std::uint32_t program = in.U32();
    const std::uint32_t version = in.U32();
    const std::uint32_t procedure = in.U32();
    in.U32(), in.Opaque(400);  // credential: any is taken
    in.U32(), in.Opaque(400);  // verifier
    if (!in.Ok()) return false;
    if (rpcVersion != 2) {
        XdrWriter out;
        // A denied reply has no verifier, so it cannot be built with Accepted. The two 2s are the
        // lowest and highest RPC version supported.
        out.U32(xid).U32(kReply).U32(kMsgDenied).U32(kRpcMismatch).U32(2).U32(2);
        return Send(connection, out.Take());
    }
    // Logged before the program and version checks, so calls that are then refused with
    // kProgUnavail or a version mismatch show up in Calls() too.
    NoteCall(program, version, procedure);
    const std::uint32_t served = connection.role == Role::Portmapper ? kPortmapperProgram : kCoreProgram;
    if (program != served) return Send(connection, Accepted(xid, kProgUnavail).Take());
    if (connection.role == Role::Portmapper) return Send(connection, ServePortmapper(xid, version, procedure, in.Rest()));
    if (version != kCoreVersion) return Send(connection, Mismatch(xid, kCoreVersion, kCoreVersion));
    return ServeCore(connection, xid, procedure, in.Rest());
}

// Version 2 (PMAPPROC_GETPORT) answers with a port; versions 3 and 4
// (RPCBPROC_GETADDR, and GETVERSADDR in 4) with a universal address.
std::string Vxi11Server::ServePortmapper(std::uint32_t xid, std::uint32_t version, std::uint32_t procedure,
                                         std::string_view args) {
    if (version < 2 || version > 4) return Mismatch(xid, 2, 4);
    if (procedure == kNull) return Accepted(xid, kSuccess).Take();
    XdrReader in(args);
    if (version == 2) {
        if (procedure != 3) return Accepted(xid, kProcUnavail).Take();
        const std::uint32_t program = in.U32(), programVersion = in.U32(), protocol = in.U32();
        // The port field of the request, which has no meaning in a query; it is read so that
        // truncated arguments are noticed.
        in.U32();
        if (!in.Ok()) return Accepted(xid, kGarbageArgs).Take();
        const bool core = program == kCoreProgram && programVersion == kCoreVersion && protocol == kIpprotoTcp;
        // Port 0 in a successful reply is how the portmapper says that a program is not
        // registered.
        return Accepted(xid, kSuccess).U32(core ? corePort_ : 0).Take();
    }
    if (procedure != 3 && !(version == 4 && procedure == 9)) return Accepted(xid, kProcUnavail).Take();
    const std::uint32_t program = in.U32(), programVersion = in.U32();
    const std::string netid = in.Opaque(256);
    in.Opaque(256), in.Opaque(256);  // the client's address and owner
    if (!in.Ok()) return Accepted(xid, kGarbageArgs).Take();
    std::string address;
    if (program == kCoreProgram && programVersion == kCoreVersion && netid == "tcp")
        address = host_ + "." + std::to_string(corePort_ >> 8) + "." + std::to_string(corePort_ & 0xFF);
    return Accepted(xid, kSuccess).Opaque(address).Take();
}

// One whole message (the bytes up to END): each line is one program message
// for the instrument. Unread output goes first, as an IEEE 488.2 instrument
// drops it when a new message arrives.
void Vxi11Server::TakeMessage(Link& link, const std::string& message) {
    link.replies.clear();
    std::size_t start = 0;
    while (start < message.size()) {
        std::size_t end = message.find('\n', start);
        // A last line without a newline still counts. start then becomes size + 1, which ends the
        // loop.
        if (end == std::string::npos) end = message.size();
        std::string line = message.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        SimReply reply = instrument_.Handle(line);
        // Each delay counts from the moment its own line was handled, not from the reply before
        // it. A line that gives no text queues nothing, so a read after it runs into its
        // io_timeout.
        if (reply.text) link.replies.push_back({*reply.text + "\n", SteadyClock::now() + reply.delay, reply.cutMidway});
    }
}

SteadyClock::time_point Vxi11Server::WakeAt(const HeldRead& read) const {
    // SetHung does not wake the poll, so a held read is looked at again every 50 ms to notice that
    // the hang is over.
    if (hung_) return SteadyClock::now() + std::chrono::milliseconds(50);
    auto found = links_.find(read.lid);
    if (found == links_.end() || found->second.replies.empty()) return read.ioDeadline;
    // Only the front reply matters: replies leave in order, so a later one that is ready sooner
    // still waits behind it.
    return std::min(read.ioDeadline, found->second.replies.front().readyAt);
}

// Tries to finish a read now. The order of the checks matters: a hung server answers nothing, an
// unknown link fails at once, and a ready reply is preferred to a timeout even when the deadline
// has passed. Wait means nothing was sent and the read must be kept.
Vxi11Server::ReadStep Vxi11Server::TryRead(Connection& connection, const HeldRead& read) {
    if (hung_) return ReadStep::Wait;
    auto found = links_.find(read.lid);
    if (found == links_.end())
        return Send(connection, Accepted(read.xid, kSuccess).U32(kInvalidLinkId).U32(0).Opaque("").Take())
                   ? ReadStep::Answered
                   : ReadStep::Close;
    std::vector<Reply>& replies = found->second.replies;
    const auto now = SteadyClock::now();
    if (!replies.empty() && replies.front().readyAt <= now) {
        if (replies.front().cut) {
            // The cable is pulled mid-answer: the connection closes unanswered.
            replies.erase(replies.begin());
            // Set before the connection is closed, so whoever sees the connection end already
            // finds Dropped() true.
            dropped_ = true;
            return ReadStep::Close;
        }
        std::string& bytes = replies.front().bytes;
        const std::size_t count = std::min<std::size_t>(bytes.size(), read.requestSize);
        // Copied before the queue changes, because the erase below would leave the reference bytes
        // dangling.
        std::string data = bytes.substr(0, count);
        // A long reply goes out in pieces. With 10 bytes and a requestSize of 4, reads return 4, 4
        // and 2 bytes; the first two give kReasonRequestCount and the last gives kReasonEnd and
        // removes the reply.
        const bool whole = count == bytes.size();
        if (whole) replies.erase(replies.begin());
        else bytes.erase(0, count);
        std::string body =
            Accepted(read.xid, kSuccess).U32(kNoError).U32(whole ? kReasonEnd : kReasonRequestCount).Opaque(data).Take();
        return Send(connection, body) ? ReadStep::Answered : ReadStep::Close;
    }
    if (now < read.ioDeadline) return ReadStep::Wait;
    return Send(connection, Accepted(read.xid, kSuccess).U32(kIoTimeout).U32(0).Opaque("").Take()) ? ReadStep::Answered
                                                                                                  : ReadStep::Close;
}

// Decodes one core call and answers it, except for a device_read with nothing ready, which is
// stored in connection.held for Run to finish. Each case reads all its arguments and tests Ok()
// before it touches a link, so a malformed call changes nothing.
bool Vxi11Server::ServeCore(Connection& connection, std::uint32_t xid, std::uint32_t procedure, std::string_view args) {
    XdrReader in(args);
    auto garbage = [&] { return Send(connection, Accepted(xid, kGarbageArgs).Take()); };
    auto error = [&](std::uint32_t code) { return Send(connection, Accepted(xid, kSuccess).U32(code).Take()); };
    switch (procedure) {
    case kNull: return Send(connection, Accepted(xid, kSuccess).Take());
    case kCreateLink: {
        in.U32(), in.U32(), in.U32();  // clientId, lockDevice, lock_timeout
        const std::string device = in.Opaque(256);
        if (!in.Ok()) return garbage();
        if (device != device_)
            return Send(connection, Accepted(xid, kSuccess).U32(kDeviceNotAccessible).U32(0).U32(0).U32(0).Take());
        // Ids count up from 1, so a destroyed link's id is not soon given out again and a stale
        // one gets kInvalidLinkId.
        const std::uint32_t lid = nextLid_++;
        links_[lid] = Link{};
        // The fields are error, link id, abort port and the largest write. Port 0 is sent because
        // no abort channel is opened.
        return Send(connection, Accepted(xid, kSuccess).U32(kNoError).U32(lid).U32(0).U32(kMaxRecvSize).Take());
    }
    case kDeviceWrite: {
        const std::uint32_t lid = in.U32();
        in.U32(), in.U32();  // io_timeout, lock_timeout: a write never waits here
        const std::uint32_t flags = in.U32();
        const std::string data = in.Opaque();
        if (!in.Ok()) return garbage();
        auto found = links_.find(lid);
        if (found == links_.end()) return Send(connection, Accepted(xid, kSuccess).U32(kInvalidLinkId).U32(0).Take());
        Link& link = found->second;
        // A message may arrive over several writes: "*ID" without END and then "N?" with END reach
        // the instrument as one "*IDN?".
        link.partial += data;
        if (flags & kFlagEnd) {
            std::string message = std::move(link.partial);
            // A moved-from string has an unspecified value, so it is cleared before the next
            // message collects in it.
            link.partial.clear();
            TakeMessage(link, message);
        }
        return Send(connection,
                    Accepted(xid, kSuccess).U32(kNoError).U32(static_cast<std::uint32_t>(data.size())).Take());
    }
    case kDeviceRead: {
        HeldRead read;
        read.xid = xid;
        read.lid = in.U32();
        read.requestSize = in.U32();
        const std::uint32_t ioTimeout = in.U32();
        in.U32(), in.U32(), in.U32();  // lock_timeout, flags, termChar
        if (!in.Ok()) return garbage();
        // The deadline is fixed when the call arrives. A timeout of 0 therefore makes TryRead
        // answer kIoTimeout at once, unless a reply is ready or the server is hung.
        read.ioDeadline = SteadyClock::now() + std::chrono::milliseconds(ioTimeout);
        switch (TryRead(connection, read)) {
        case ReadStep::Wait: connection.held = read; return true;
        case ReadStep::Answered: return true;
        case ReadStep::Close: return false;
        }
        return false;
    }
    case kDeviceReadStb:
    case kDeviceTrigger:
    case kDeviceClear:
    case kDeviceRemote:
    case kDeviceLocal: {
        const std::uint32_t lid = in.U32();
        in.U32(), in.U32(), in.U32();  // flags, lock_timeout, io_timeout
        if (!in.Ok()) return garbage();
        auto found = links_.find(lid);
        if (found == links_.end()) return procedure == kDeviceReadStb
                                              ? Send(connection, Accepted(xid, kSuccess).U32(kInvalidLinkId).U32(0).Take())
                                              : error(kInvalidLinkId);
        // Drops the half-written message and the unread replies but keeps the id valid. Trigger,
        // remote and local only have their link checked, and the status byte is always 0.
        if (procedure == kDeviceClear) found->second = Link{};
        if (procedure == kDeviceReadStb) return Send(connection, Accepted(xid, kSuccess).U32(kNoError).U32(0).Take());
        return error(kNoError);
    }
    case kDestroyLink: {
        const std::uint32_t lid = in.U32();
        if (!in.Ok()) return garbage();
        return error(links_.erase(lid) ? kNoError : kInvalidLinkId);
    }
    default: return Send(connection, Accepted(xid, kProcUnavail).Take());
    }
}

// The serving thread. Each round works out how long it may sleep, polls, accepts, then goes
// through the connections: read bytes, retry a held read, serve complete records. It ends on a
// wake byte or when poll fails for a reason other than EINTR.
void Vxi11Server::Run() {
    std::vector<Connection> connections;
    for (;;) {
        // -1 lets poll sleep until a descriptor is ready, which is right as long as no read is
        // held.
        int timeout = -1;
        const auto now = SteadyClock::now();
        for (const Connection& connection : connections) {
            if (!connection.held) continue;
            // Rounded up, because rounding down would turn the last fraction of a millisecond into
            // a timeout of 0 and spin until the reply is due.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(WakeAt(*connection.held) - now).count();
            left = std::max<long long>(left, 0);
            timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        }
        std::vector<pollfd> p;
        p.push_back({wake_[0], POLLIN, 0});
        p.push_back({portmapperFd_, POLLIN, 0});
        p.push_back({coreFd_, POLLIN, 0});
        // Entry i + 3 belongs to connections[i]. Accepting only appends and erasing waits until
        // the round is over, so the match holds throughout the loop below.
        for (const Connection& connection : connections) p.push_back({connection.fd, POLLIN, 0});
        if (::poll(p.data(), p.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents & POLLIN) break;
        for (int i = 1; i <= 2; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            int accepted = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (accepted < 0) continue;
            Connection connection;
            connection.fd = accepted;
            connection.role = i == 1 ? Role::Portmapper : Role::Core;
            connections.push_back(std::move(connection));
        }
        for (std::size_t i = 0; i < connections.size(); ++i) {
            Connection& connection = connections[i];
            bool keep = true;
            // A connection accepted in this round has no poll entry yet. With two old ones
            // p.size() is 5, and the new one at index 2 gives 2 + 3 = 5, so it is first read in
            // the next round.
            if (i + 3 < p.size() && (p[i + 3].revents & (POLLIN | POLLHUP | POLLERR))) {
                char chunk[4096];
                // Read even while a device_read is held, so that a hang-up is noticed and further
                // calls wait in input. Bytes beyond this chunk make poll report the descriptor
                // again.
                ssize_t n = ::read(connection.fd, chunk, sizeof chunk);
                if (n > 0) connection.input.append(chunk, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR)) keep = false;
            }
            if (keep && connection.held) {
                // Tried in every round, whatever woke the poll; a read that is not yet due simply
                // returns Wait.
                ReadStep step = TryRead(connection, *connection.held);
                if (step != ReadStep::Wait) connection.held.reset();
                keep = step != ReadStep::Close;
            }
            // RPC over one connection is one call at a time: the next waits
            // for a held read's answer.
            while (keep && !connection.held && connection.input.size() >= 4) {
                XdrReader header(std::string_view(connection.input).substr(0, 4));
                const std::uint32_t mark = header.U32();
                const std::size_t length = mark & 0x7FFFFFFFu;
                // Tested on the announced length, before the bytes arrive, and added to the
                // fragments already joined, so many small fragments cannot exceed the limit
                // either.
                if (connection.record.size() + length > kMaxRecord) {
                    keep = false;
                    break;
                }
                // The fragment is not complete; its mark stays in input and is parsed again once
                // more bytes have come.
                if (connection.input.size() < 4 + length) break;
                connection.record.append(connection.input, 4, length);
                connection.input.erase(0, 4 + length);
                // A clear high bit means more fragments of this record follow. A mark of
                // 0x80000028 is a last fragment of 40 bytes.
                if (!(mark & 0x80000000u)) continue;
                std::string record = std::move(connection.record);
                connection.record.clear();
                keep = HandleRecord(connection, record);
            }
            if (!keep) {
                ::close(connection.fd);
                // Marks the entry for removal after the loop; erasing it here would shift the
                // later connections away from their poll entries.
                connection.fd = -1;
            }
        }
        std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
    }
    // Reads still held at this point get no answer; their clients see the connection close.
    for (Connection& connection : connections) ::close(connection.fd);
}

}  // namespace trelvik::simbench
