/*
 * Drives a GPIB instrument over the serial link of its adapter. Open writes the adapter's settings
 * and gives the link to a new transport only when each write succeeded. From then on Write escapes
 * a message so that it passes through to the instrument, while Read and Clear send "++" lines
 * unescaped for the adapter itself.
 */
#include "instruments/GpibAdapterTransport.h"

#include <string>

namespace trelvik::instruments {

// "A+B" becomes A, ESC, +, B. Without this, a message that begins with "++" would be taken as the
// adapter's own command.
std::string EscapeForAdapter(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        if (c == '\r' || c == '\n' || c == '\x1b' || c == '+') out += '\x1b';
        out += c;
    }
    return out;
}

OpenResult GpibAdapterTransport::Open(std::unique_ptr<Transport> serial, int address,
                                      std::chrono::milliseconds timeout) {
    OpenResult result;
    // Controller mode, no automatic read after each line, EOI with the last
    // byte, LF appended to each command, and the instrument's address.
    const std::string setup[] = {"++mode 1", "++auto 0", "++eoi 1", "++eos 2", "++addr " + std::to_string(address)};
    // One deadline covers the whole set-up, not each command.
    Clock::time_point deadline = Clock::now() + timeout;
    for (const std::string& command : setup) {
        WriteResult written = serial->Write(command, deadline);
        if (!written.ok) {
            result.error = "the GPIB adapter takes no commands: " + written.why;
            return result;
        }
    }
    result.transport.reset(new GpibAdapterTransport(std::move(serial)));
    return result;
}

WriteResult GpibAdapterTransport::Write(std::string_view message, Clock::time_point deadline) {
    return serial_->Write(EscapeForAdapter(message), deadline);
}

ReadResult GpibAdapterTransport::Read(Clock::time_point deadline) {
    // Sent through serial_ directly: this class's own Write would escape the pluses.
    WriteResult asked = serial_->Write("++read eoi", deadline);
    if (!asked.ok) return {ReadStatus::LinkLost, {}, asked.why};
    return serial_->Read(deadline);
}

void GpibAdapterTransport::Cancel() {
    Transport::Cancel();
    serial_->Cancel();
}

void GpibAdapterTransport::Clear() {
    serial_->Clear();
    serial_->Write("++clr", Clock::now() + std::chrono::milliseconds(200));
}

}  // namespace trelvik::instruments
