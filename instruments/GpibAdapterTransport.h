#pragma once
// A GPIB instrument behind a USB-serial controller that speaks the "++"
// dialect: the adapter's own commands are lines that begin with "++", and
// everything else goes to the addressed instrument. Reading is explicit
// ("++read eoi"), so the adapter never talks to an instrument that has
// nothing to say.

#include <memory>

#include "instruments/Transport.h"

namespace trelvik::instruments {

class GpibAdapterTransport final : public Transport {
public:
    // Sets the adapter up as controller for this address over `serial`.
    static OpenResult Open(std::unique_ptr<Transport> serial, int address, std::chrono::milliseconds timeout);

    WriteResult Write(std::string_view message, Clock::time_point deadline) override;
    ReadResult Read(Clock::time_point deadline) override;
    void Clear() override;
    // The serial line under it is cancelled too.
    void Cancel() override;
    void DiscardInput() override { serial_->DiscardInput(); }

private:
    explicit GpibAdapterTransport(std::unique_ptr<Transport> serial) : serial_(std::move(serial)) {}
    std::unique_ptr<Transport> serial_;
};

// The adapter passes CR, LF, ESC and '+' to the instrument only behind an ESC.
std::string EscapeForAdapter(std::string_view message);

}  // namespace trelvik::instruments
