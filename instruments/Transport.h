#pragma once
// The link to one instrument: whole messages out and in, each bounded by a
// deadline, so that no instrument, cable or adapter can hang the tool.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace trelvik::instruments {

using Clock = std::chrono::steady_clock;

// No reply is taken beyond this many bytes: an instrument that streams
// without end is malformed, not a reason to grow without bound.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;

enum class ReadStatus {
    Message,   // a whole reply, without its terminator
    TimedOut,  // nothing complete before the deadline
    TooLong,   // more than kMaxReplyBytes without a terminator
    LinkLost,  // the connection or device went away
};

struct ReadResult {
    ReadStatus status = ReadStatus::TimedOut;
    std::string text;  // the message, or what arrived before the failure
    std::string why;   // the system's words when the link was lost
};

struct WriteResult {
    bool ok = false;
    std::string why;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Sends one program message; the transport adds the terminator.
    virtual WriteResult Write(std::string_view message, Clock::time_point deadline) = 0;
    // Reads one response message up to its terminator.
    virtual ReadResult Read(Clock::time_point deadline) = 0;
    // Drops whatever is buffered from an earlier exchange (and, where the
    // link has one, sends the device clear).
    virtual void Clear() = 0;
    // Drops input that arrived since the last exchange (a reply that came
    // too late), so it is never taken for the next query's answer.
    virtual void DiscardInput() = 0;
};

// Serial line settings; the instrument's profile gives them.
enum class Parity { None, Odd, Even };
enum class FlowControl { None, Hardware, Software };
struct SerialSettings {
    unsigned baud = 9600;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
    FlowControl flow = FlowControl::None;
};

struct Resource;

struct OpenResult {
    std::unique_ptr<Transport> transport;
    std::string error;  // set when transport is null: what failed, and what would work
};

// Opens the link a resource names, with the platform's back ends.
OpenResult OpenTransport(const Resource& resource, const SerialSettings& serial,
                         std::chrono::milliseconds connectTimeout);

}  // namespace trelvik::instruments
