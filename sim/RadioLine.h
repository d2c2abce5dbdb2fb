#pragma once
// The radio's end of its line, as the simulated radio's serving thread uses
// it: a pseudo-terminal (PtyLine, POSIX) or a line within this process
// (InProcessLine, every platform). The serving thread alone calls these,
// except Wake, which any thread may call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace trelvik::sim {

class RadioLine {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~RadioLine() = default;

    // Plugged in: the line is there for the tool to open. False when it
    // could not be made.
    virtual bool Connect() = 0;
    // Unplugged: the tool's opening sees its line go; opening it again fails.
    virtual void Disconnect() = 0;
    virtual bool Connected() const = 0;

    // What the tool has sent, without waiting; 0 when nothing is there.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t size) = 0;
    // Writes as much as the line takes now: the count taken, 0 when it
    // takes nothing now (try again when Wait says it may), or -1 when the
    // bytes are lost for good.
    virtual long Write(const std::uint8_t* bytes, std::size_t count) = 0;

    // Sleeps until the tool sends, Wake() is called, the line takes output
    // again (when `wantWrite`), or `deadline` passes.
    virtual void Wait(std::optional<Clock::time_point> deadline, bool wantWrite) = 0;
    virtual void Wake() = 0;

    // Where the tool opens the line: a path for a pseudo-terminal.
    virtual std::string Path() const = 0;
};

}  // namespace trelvik::sim
