#pragma once
// The platform's serial port: finds the radio's USB serial port (or takes
// the one it is given), opens it at 76800 8N1 without flow control, and runs
// the monitor thread of the SerialLink contract. The back end is chosen by
// the build (serial/linux/ on Linux); nothing of it shows here.
//
// Beyond the contract: with Options::lockRadio the radio is locked, by the
// platform's convention, before its node is opened, from the first
// successful Open until the object is destroyed or an Open succeeds on
// another device; a radio another process has locked is not opened at all
// (InUse). Each opening holds the port exclusively, and only while it lasts.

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
        // Keep the window's lock on its radio (one window per radio); off:
        // nothing beyond each opening's own exclusive hold.
        bool lockRadio = false;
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
    bool ReadWhileWaiting(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done) override;
    void WakeWaiting() override;

    bool IsOpen() const override;
    bool IsMonitoring() const override;
    int PortNumber() const override;
    std::string DevicePath() const override;
    OpenFailure LastOpenFailure() const override;
    std::string TakeNote() override;
    // Linux: the keyed record beside the radio's lock (DeviceLock::MarkKeyed);
    // Windows' named claims go with their process, so none is kept there.
    void RecordTransmitterMayBeOn(bool mayBeOn) override;
    bool TakeStaleKeyed() override;

    // Lets go of every radio this process has locked, for the ways out on
    // which no port is destroyed (exit() from inside the toolkit, a signal
    // that ends the program at once). No port of this process may open
    // afterwards.
    static void ReleaseRadioLocks();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trelvik
