/*
 * Adapts the radio's end of a shared InProcessPort to RadioLine, so the serving thread drives an
 * in-process line with the calls it uses on a pseudo-terminal; the queues, flags and locking stay
 * in the port.
 */
#pragma once
// The radio's end of an in-process line (see InProcessPort).

#include <memory>

#include "sim/InProcessPort.h"
#include "sim/RadioLine.h"

namespace trelvik::sim {

class InProcessLine final : public RadioLine {
public:
    explicit InProcessLine(std::shared_ptr<InProcessPort> port) : port_(std::move(port)) {}

    bool Connect() override
    {
        port_->Plug(true);
        return true;
    }
    void Disconnect() override { port_->Plug(false); }
    bool Connected() const override { return port_->Plugged(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t size) override { return port_->RadioRead(buffer, size); }
    long Write(const std::uint8_t* bytes, std::size_t count) override
    {
        // The port's queue has no size limit and drops bytes while nobody has it open, so the full
        // count is reported either way and the caller never retries.
        port_->RadioWrite(bytes, count);
        return static_cast<long>(count);
    }
    void Wait(std::optional<Clock::time_point> deadline, bool /*wantWrite: never blocked*/) override
    {
        // Without a deadline the zero time point is a mere filler: the flag makes the port ignore
        // it.
        port_->RadioWait(deadline.value_or(Clock::time_point{}), deadline.has_value());
    }
    void Wake() override { port_->RadioWake(); }
    std::string Path() const override { return "in-process"; }

private:
    std::shared_ptr<InProcessPort> port_;
};

}  // namespace trelvik::sim
