#pragma once
// The link to one instrument: whole messages out and in, each bounded by a
// deadline, so that no instrument, cable or adapter can hang the tool.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace trelvik::instruments {

using Clock = std::chrono::steady_clock;

// The longest a link waits at once: between two waits it looks whether its
// exchange was cancelled, so an abort never waits out an instrument's time-out.
inline constexpr std::chrono::milliseconds kCancelSlice{50};
inline Clock::time_point SliceEnd(Clock::time_point deadline)
{
    return std::min(deadline, Clock::now() + kCancelSlice);
}
// What a cancelled exchange says (a read's `why`, a write's).
inline constexpr const char* kCancelledWords = "the exchange was stopped";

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

    // Ends the exchange under way within kCancelSlice, and every later one
    // at once: Write fails and Read returns LinkLost, both with
    // kCancelledWords. Safe from any thread while another exchanges; for an
    // abort, so that switching the radio off never waits on an instrument.
    virtual void Cancel() { cancelled_.store(true); }
    bool Cancelled() const { return cancelled_.load(); }

protected:
    ReadResult CancelledRead(std::string text = {}) const
    {
        return {ReadStatus::LinkLost, std::move(text), kCancelledWords};
    }

private:
    std::atomic<bool> cancelled_{false};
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
