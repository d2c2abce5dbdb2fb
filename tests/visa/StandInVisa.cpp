// A stand-in VISA library for the tests: the published C API's entry points
// that trelvik uses, serving raw SCPI sockets (the simulated bench's). Built
// as libvisa.so on Linux and visa64.dll on Windows from this one source.
//
// It opens TCPIP[n]::host::port::SOCKET itself, and any other resource the
// environment maps to a socket:
//   TRELVIK_STANDIN_VISA_RESOURCES="USB0::0x1234::0x5678::SIM1::INSTR=127.0.0.1:5025;GPIB0::12::INSTR=127.0.0.1:5026"
// which viFindRsrc also lists; and a made-up USB instrument whose serial
// number is SIM<port>, USB0::0xF055::0x5C01::SIM5025::INSTR, at
// 127.0.0.1:<port>. Every other resource is not found. A read
// stops at a line feed (the terminator) and gives what came before a
// time-out back with the next read.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/visa/StandInSocket.h"

namespace {

using ViStatus = std::int32_t;
using ViSession = std::uint32_t;
using ViUInt32 = std::uint32_t;
using ViAttr = std::uint32_t;
using ViAttrState = std::uint64_t;

// Error codes have the top bit set and do not fit a signed 32-bit number; the cast makes them
// negative, so 0xBFFF0015 becomes -1073807339. Errors are thus below zero, and success and its
// variants are zero or above.
constexpr ViStatus Code(std::uint32_t code) { return static_cast<ViStatus>(code); }
constexpr ViStatus kSuccess = 0;
constexpr ViStatus kSuccessTermChar = 0x3FFF0005;
constexpr ViStatus kSuccessMaxCount = 0x3FFF0006;
constexpr ViStatus kErrorInvalidObject = Code(0xBFFF000Eu);
constexpr ViStatus kErrorResourceNotFound = Code(0xBFFF0011u);
constexpr ViStatus kErrorTimeout = Code(0xBFFF0015u);
constexpr ViStatus kErrorAttributeUnsupported = Code(0xBFFF001Du);
constexpr ViStatus kErrorIo = Code(0xBFFF003Eu);
constexpr ViStatus kErrorConnectionLost = Code(0xBFFF00A6u);
constexpr ViAttr kAttrSendEndEnabled = 0x3FFF0016;
constexpr ViAttr kAttrTermChar = 0x3FFF0018;
constexpr ViAttr kAttrTimeout = 0x3FFF001A;
constexpr ViAttr kAttrTermCharEnabled = 0x3FFF0038;
// The room CopyOut takes for granted in a caller's text buffer: 255 characters and the closing
// zero.
constexpr std::size_t kBufferLength = 256;

namespace si = trelvik::standin;

// Held through shared_ptr by the map and by each call at work on it, so a viClose during a read on
// another thread only removes the map's entry; the socket is closed when the last holder lets go.
// The fields are used outside State's mutex, so one session is for one thread at a time.
struct Session {
    si::SocketHandle socket = si::kNoSocket;
    unsigned timeoutMs = 2000;
    std::string pending;  // read from the socket, not yet handed out
    // Once set it stays set: writes then fail at once, while reads first hand out what is pending.
    bool lost = false;
    ~Session()
    {
        if (socket != si::kNoSocket) si::Close(socket);
    }
};

struct FindList {
    std::vector<std::string> names;
    // Starts at 1 because viFindRsrc hands out names[0] itself.
    std::size_t next = 1;
};

// The mutex guards the counter and the maps. Managers, sessions and find lists draw their handles
// from the one counter, so a handle is in at most one map, which viClose relies on.
struct State {
    std::mutex mutex;
    ViSession nextHandle = 1;
    std::map<ViSession, std::shared_ptr<Session>> sessions;
    std::map<ViSession, FindList> findLists;
    // Only the presence of a key counts; the bool is not read.
    std::map<ViSession, bool> managers;
};

State& Global()
{
    // Built at the first call, which the language makes safe between threads.
    static State state;
    return state;
}

std::string Upper(std::string text)
{
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

// Empty parts are kept: "A;;B" split by ";" gives "A", "" and "B", and an empty text gives one
// empty part. The separator must not be empty, or the search would never advance.
std::vector<std::string> Split(const std::string& text, const std::string& by)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(by, from)) != std::string::npos; from = at + by.size()) {
        parts.push_back(text.substr(from, at - from));
    }
    parts.push_back(text.substr(from));
    return parts;
}

bool Endpoint(const std::string& text, std::string& host, std::uint16_t& port)
{
    // The last colon divides, so whatever stands before it goes to the host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon);
    // The number ends at the first character that is not a digit; with no digits it is 0, which
    // the range check below refuses.
    const long value = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (host.empty() || value <= 0 || value > 65535) return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// The resources the environment maps, in its order.
std::vector<std::pair<std::string, std::string>> Mapped()
{
    std::vector<std::pair<std::string, std::string>> mapped;
    // Read afresh at each call, so a changed environment counts from the next viOpen or viFindRsrc
    // on.
    const char* text = std::getenv("TRELVIK_STANDIN_VISA_RESOURCES");
    if (!text) return mapped;
    for (const std::string& entry : Split(text, ";")) {
        // The last equals sign divides, so a resource name may hold one itself. An entry without
        // one, such as the empty part after a closing semicolon, is passed over.
        const std::size_t equals = entry.rfind('=');
        if (equals == std::string::npos || equals == 0) continue;
        mapped.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return mapped;
}

// Where a resource is served: host and port, or false when it is unknown.
bool Locate(const std::string& name, std::string& host, std::uint16_t& port)
{
    // The map is asked first and so wins over the built-in forms below. A mapped name with a bad
    // endpoint fails here and is not tried as anything else.
    for (const auto& [resource, endpoint] : Mapped()) {
        if (Upper(resource) == Upper(name)) return Endpoint(endpoint, host, port);
    }
    const std::vector<std::string> fields = Split(name, "::");
    // TCPIP0::localhost::5025::SOCKET gives four fields, of which the middle two become
    // "localhost:5025". Calling rfind with position 0 asks whether the text starts with the
    // prefix.
    if (fields.size() == 4 && Upper(fields[0]).rfind("TCPIP", 0) == 0 && Upper(fields[3]) == "SOCKET") {
        return Endpoint(fields[1] + ":" + fields[2], host, port);
    }
    if (fields.size() == 5 && Upper(fields[0]).rfind("USB", 0) == 0 && Upper(fields[3]).rfind("SIM", 0) == 0 &&
        Upper(fields[4]) == "INSTR") {
        return Endpoint("127.0.0.1:" + fields[3].substr(3), host, port);
    }
    return false;
}

std::shared_ptr<Session> SessionOf(ViSession handle)
{
    State& state = Global();
    std::lock_guard lock(state.mutex);
    const auto found = state.sessions.find(handle);
    return found == state.sessions.end() ? nullptr : found->second;
}

// The caller holds state.mutex.
ViSession NewHandle(State& state) { return state.nextHandle++; }

// Needs kBufferLength bytes at `out`; longer text is cut to 255 so that the closing zero always
// fits.
void CopyOut(const std::string& text, char* out)
{
    const std::size_t length = std::min(text.size(), kBufferLength - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

}  // namespace

extern "C" {

ViStatus viOpenDefaultRM(ViSession* manager)
{
    if (!manager) return kErrorInvalidObject;
    State& state = Global();
    std::lock_guard lock(state.mutex);
    *manager = NewHandle(state);
    state.managers[*manager] = true;
    return kSuccess;
}

ViStatus viOpen(ViSession manager, const char* name, std::uint32_t, ViUInt32 timeout, ViSession* opened)
{
    if (!name || !opened) return kErrorInvalidObject;
    {
        // The lock is let go before connecting, which may take the whole time-out; meanwhile calls
        // on other sessions can go on.
        State& state = Global();
        std::lock_guard lock(state.mutex);
        if (!state.managers.count(manager)) return kErrorInvalidObject;
    }
    std::string host;
    std::uint16_t port = 0;
    if (!Locate(name, host, port)) return kErrorResourceNotFound;
    auto session = std::make_shared<Session>();
    // At least 100 ms, so that a time-out of 0 still leaves a connection time to come about. A
    // failed connection is told as a resource not found.
    session->socket = si::Connect(host, port, std::max<ViUInt32>(timeout, 100));
    if (session->socket == si::kNoSocket) return kErrorResourceNotFound;
    State& state = Global();
    std::lock_guard lock(state.mutex);
    *opened = NewHandle(state);
    state.sessions[*opened] = std::move(session);
    return kSuccess;
}

ViStatus viClose(ViSession object)
{
    State& state = Global();
    std::lock_guard lock(state.mutex);
    // The handle is in one map at most, so the first erase that finds it ends the search. Closing
    // a manager leaves the sessions opened through it open.
    if (state.sessions.erase(object) || state.findLists.erase(object) || state.managers.erase(object)) return kSuccess;
    return kErrorInvalidObject;
}

ViStatus viSetAttribute(ViSession object, ViAttr attribute, ViAttrState value)
{
    const auto session = SessionOf(object);
    if (!session) return kErrorInvalidObject;
    if (attribute == kAttrTimeout) {
        // Capped at ten minutes: 0xFFFFFFFF becomes 600000, which also fits the signed int that
        // the socket's wait takes.
        session->timeoutMs = static_cast<unsigned>(std::min<ViAttrState>(value, 600000));
        return kSuccess;
    }
    // Accepted without effect: viRead ends at a line feed whatever is set here.
    if (attribute == kAttrTermChar || attribute == kAttrTermCharEnabled || attribute == kAttrSendEndEnabled) {
        return kSuccess;
    }
    return kErrorAttributeUnsupported;
}

ViStatus viWrite(ViSession handle, const unsigned char* buffer, ViUInt32 count, ViUInt32* written)
{
    const auto session = SessionOf(handle);
    if (!session) return kErrorInvalidObject;
    if (written) *written = 0;
    // A failed send may have left part of the message on the wire, so the session counts as lost
    // from then on and `written` stays 0.
    if (session->lost || !si::SendAll(session->socket, reinterpret_cast<const char*>(buffer), count)) {
        session->lost = true;
        return kErrorConnectionLost;
    }
    if (written) *written = count;
    return kSuccess;
}

// Serves from `pending` first and goes to the socket only when that holds neither a line feed nor
// `count` bytes. With "12\n34\n" pending and room for 256, one call gives "12\n" and the next
// "34\n" without touching the socket.
ViStatus viRead(ViSession handle, unsigned char* buffer, ViUInt32 count, ViUInt32* got)
{
    const auto session = SessionOf(handle);
    if (!session) return kErrorInvalidObject;
    if (got) *got = 0;
    for (;;) {
        const std::size_t end = session->pending.find('\n');
        if (end != std::string::npos || session->pending.size() >= count) {
            // The line feed is handed out too, if it fits. With "abc\n" pending and a count of 3,
            // take is 3 and the status is kSuccessMaxCount; the next read gives the line feed
            // alone with kSuccessTermChar.
            const std::size_t take = std::min<std::size_t>(end == std::string::npos ? count : end + 1, count);
            std::memcpy(buffer, session->pending.data(), take);
            session->pending.erase(0, take);
            if (got) *got = static_cast<ViUInt32>(take);
            return end != std::string::npos && take == end + 1 ? kSuccessTermChar : kSuccessMaxCount;
        }
        // Reached only with less than a line and less than `count` left: the rest goes out
        // together with the error, and `got` tells how much it is.
        if (session->lost) {
            const std::size_t take = std::min<std::size_t>(session->pending.size(), count);
            std::memcpy(buffer, session->pending.data(), take);
            session->pending.erase(0, take);
            if (got) *got = static_cast<ViUInt32>(take);
            return kErrorConnectionLost;
        }
        char chunk[4096];
        std::size_t n = 0;
        // The time-out holds for each wait, not for the whole read; bytes that keep trickling in
        // start it anew.
        switch (si::Receive(session->socket, chunk, sizeof chunk, session->timeoutMs, n)) {
        case si::Received::Bytes:
            session->pending.append(chunk, n);
            break;
        case si::Received::TimedOut:
            // What has come so far stays in `pending` for the next read, and `got` stays 0.
            return kErrorTimeout;
        case si::Received::Closed:
        case si::Received::Failed:
            // Not returned here: the next turn of the loop hands out what is pending along with
            // the error.
            session->lost = true;
            break;
        }
    }
}

ViStatus viClear(ViSession handle)
{
    const auto session = SessionOf(handle);
    if (!session) return kErrorInvalidObject;
    // Drops only what was already taken from the socket; nothing is sent to the instrument.
    session->pending.clear();
    return session->lost ? kErrorConnectionLost : kSuccess;
}

ViStatus viFindRsrc(ViSession manager, const char* expression, ViSession* list, ViUInt32* count, char* first)
{
    if (!expression || !list || !count || !first) return kErrorInvalidObject;
    State& state = Global();
    std::lock_guard lock(state.mutex);
    if (!state.managers.count(manager)) return kErrorInvalidObject;
    FindList found;
    // The expression is not matched: each mapped resource is listed, in the environment's order,
    // whether or not its endpoint can be used.
    for (const auto& [resource, endpoint] : Mapped()) found.names.push_back(resource);
    *count = static_cast<ViUInt32>(found.names.size());
    if (found.names.empty()) return kErrorResourceNotFound;
    // Copied before the list is moved into the map below, which leaves `found` without its names.
    CopyOut(found.names.front(), first);
    *list = NewHandle(state);
    state.findLists[*list] = std::move(found);
    return kSuccess;
}

ViStatus viFindNext(ViSession list, char* next)
{
    State& state = Global();
    std::lock_guard lock(state.mutex);
    const auto found = state.findLists.find(list);
    if (found == state.findLists.end() || !next) return kErrorInvalidObject;
    // The end of the list. It stays open until viClose, and asking again gives the same answer.
    if (found->second.next >= found->second.names.size()) return kErrorResourceNotFound;
    CopyOut(found->second.names[found->second.next++], next);
    return kSuccess;
}

ViStatus viStatusDesc(ViSession, ViStatus status, char* words)
{
    if (!words) return kErrorInvalidObject;
    // Kept for codes without words of their own, such as kErrorAttributeUnsupported and the two
    // read successes.
    const char* text = "Unknown status (stand-in VISA).";
    if (status == kSuccess) text = "Operation completed successfully (stand-in VISA).";
    else if (status == kErrorTimeout) text = "Timeout expired before operation completed (stand-in VISA).";
    else if (status == kErrorResourceNotFound) text = "Insufficient location information or resource not present (stand-in VISA).";
    else if (status == kErrorConnectionLost) text = "The connection for the given session has been lost (stand-in VISA).";
    else if (status == kErrorIo) text = "Could not perform operation because of I/O error (stand-in VISA).";
    else if (status == kErrorInvalidObject) text = "Invalid session handle (stand-in VISA).";
    CopyOut(text, words);
    return kSuccess;
}

}  // extern "C"
