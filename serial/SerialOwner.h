#pragma once
// What the serial port tells its owner. Both calls come from the monitor
// thread; the owner decides on which thread they are served.

#include <cstdint>
#include <stop_token>
#include <string>

namespace trelvik {

class SerialOwner {
public:
    virtual ~SerialOwner() = default;

    // One received byte, in arrival order. Must not return before the byte has
    // been handled, unless `stop` is requested (the port is being closed):
    // then the owner may abandon the byte and return at once.
    virtual void OnSerialByte(std::uint8_t byte, int portNumber, std::stop_token stop) = 0;
};

// Shows the port's read and write failures ("Application Error", stop icon).
// Blocks the monitor thread until the user has closed the box, unless `stop`
// is requested.
class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    virtual void ReportError(const std::string& text, std::stop_token stop) = 0;
};

}  // namespace trelvik
