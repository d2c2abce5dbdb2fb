#pragma once
// The platform's serial port: finds the radio's USB serial port (or takes
// the one it is given), opens it at 76800 8N1 without flow control, and runs
// the monitor thread of the SerialLink contract. The back end is chosen by
// the build (serial/linux/ on Linux); nothing of it shows here.

#include <memory>
#include <string>

#include "serial/SerialLink.h"

namespace trelvik {

// The back end's own seams (where to look for devices, how to open them),
// defined by each back end for its tests; the real system when absent.
struct PlatformHooks;

class CSerialPort final : public SerialLink {
public:
    struct Options {
        std::string fixedPath;  // non-empty: this device instead of the USB lookup
        std::shared_ptr<const PlatformHooks> platform;
    };

    CSerialPort();
    explicit CSerialPort(Options options);
    ~CSerialPort() override;
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    void SetErrorReporter(ErrorReporter* reporter) override;

    bool Open(SerialOwner* owner) override;
    bool StartMonitor() override;
    void RequestWrite(const std::uint8_t* bytes, std::size_t count) override;
    void Close() override;

    bool IsOpen() const override;
    bool IsMonitoring() const override;
    int PortNumber() const override;
    std::string DevicePath() const override;
    OpenFailure LastOpenFailure() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trelvik
