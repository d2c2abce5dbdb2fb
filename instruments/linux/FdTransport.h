#pragma once
// The Linux links: each one a file descriptor read and written through
// poll() against the exchange's deadline.

#include <cstdint>
#include <string>

#include "instruments/ReplyAssembler.h"
#include "instruments/Transport.h"

namespace trelvik::instruments::linux_links {

class FdTransport : public Transport {
public:
    // Takes the descriptor (non-blocking). `messagePerRead`: a read() that
    // returns less than asked ends the message (usbtmc's end of message).
    FdTransport(int fd, bool messagePerRead = false) : fd_(fd), messagePerRead_(messagePerRead) {}
    ~FdTransport() override;
    FdTransport(const FdTransport&) = delete;
    FdTransport& operator=(const FdTransport&) = delete;

    WriteResult Write(std::string_view message, Clock::time_point deadline) override;
    ReadResult Read(Clock::time_point deadline) override;
    void Clear() override;
    void DiscardInput() override;

protected:
    // Writes the bytes as they are (the "++" adapter's own commands need this).
    WriteResult WriteRaw(std::string_view bytes, Clock::time_point deadline);
    int fd_ = -1;

private:
    bool messagePerRead_ = false;
    ReplyAssembler pending_;
};

OpenResult OpenTcpSocket(const std::string& host, unsigned port, std::chrono::milliseconds connectTimeout);
OpenResult OpenTty(const std::string& path, const SerialSettings& settings);
OpenResult OpenUsbtmc(const std::string& path);
// Whether this build has VXI-11 (liblxi).
bool Vxi11Available();
OpenResult OpenVxi11(const std::string& host, const std::string& device, std::chrono::milliseconds timeout);

// The /dev/usbtmcN node of the USB instrument with these ids (and serial
// number, when given), found under sysRoot (normally "/sys"); empty with
// `error` set when there is none.
std::string FindUsbtmcNode(std::uint16_t vendorId, std::uint16_t productId, const std::string& serialNumber,
                           const std::string& sysRoot, std::string& error);

}  // namespace trelvik::instruments::linux_links
