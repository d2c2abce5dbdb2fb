#pragma once
// What a port tells whoever opened it. Both calls come from the port's
// monitor thread; the owner decides on which thread they are served.

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>

namespace trelvik {

class SerialOwner {
public:
    virtual ~SerialOwner() = default;

    // The bytes of one read, in arrival order: one call per read, never one
    // per byte. Must not return before they have been handled, unless `stop`
    // is requested (the port is being closed): then the owner may abandon
    // them and return at once. The port reads no further until it returns.
    virtual void OnSerialBytes(std::span<const std::uint8_t> bytes, int portNumber, std::stop_token stop) = 0;
};

// A read or write on an open port that failed. The port carries on with its
// next wait; retrying is the command exchange's business.
struct PortFailure {
    enum class Operation {
        Write,           // the frame could not be written
        Read,            // reading failed, or the line was hung up (the radio unplugged)
        ReadCompletion,  // a read that went on in the background failed to complete
    };
    Operation operation = Operation::Read;
    int error = 0;           // the system's error number
    std::string systemText;  // the system's own words for it
    int portNumber = -1;
};

// Hears of the port's read and write failures. Blocks the monitor thread
// until the failure has been dealt with (a box closed), unless `stop` is
// requested.
class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    virtual void ReportError(const PortFailure& failure, std::stop_token stop) = 0;
};

}  // namespace trelvik
