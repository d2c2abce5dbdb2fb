#pragma once
// The tool's only path to the radio: finds the radio's USB serial port, opens
// it at 76800 8N1 without flow control, and runs a monitor thread that writes
// the frame a job hands over and delivers every received byte, in order, to
// the owner. Opened afresh for every job and closed at its end.
//
// INTERFACE CONTRACT (implemented in CSerialPort.cpp):
//  - Open(owner): looks the port up ("0006", then "0001", or the fixed path
//    given in Options), opens and configures it. False when there is no usable
//    port; LastOpenFailure() then says why. Does not start the monitor thread.
//    A port that is open or monitored is first shut down (thread joined).
//  - The radio is locked (Options::locks) before its node is opened, and
//    the lock is kept from the first successful Open until the object is
//    destroyed, or until an Open succeeds on another device. A radio locked
//    by another process is not opened at all: Open fails with InUse.
//  - The tty's exclusive mode is set for each opening and cleared before
//    every close, so it never outlives the opening.
//  - StartMonitor(): starts MonitorThread; false if the thread cannot start,
//    the port is not open or already monitored. Returns once the thread has
//    purged the line: every byte arriving afterwards reaches the owner.
//  - RequestWrite(bytes, count): copies at most 256 bytes into the write
//    buffer, raises writeRequested and signals the write event. Returns at once.
//  - Close(): ends the monitor thread (join) and closes the port. Any thread
//    but the monitor thread; safe when nothing is open.
//  - The destructor ends a running monitor thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/DeviceLock.h"
#include "serial/PortOpener.h"
#include "serial/SerialOwner.h"

namespace trelvik {

// Why Open failed, so the job launcher can say more than "No device detected".
struct OpenFailure {
    enum class Reason {
        None,              // Open succeeded, or was never called
        NotFound,          // no radio with the USB identity, or the named path does not exist
        FoundNoTty,        // the device is there but offers no usable serial port
        NotSerialPort,     // the named path is no terminal device (detail says what it is)
        PermissionDenied,  // the device node may not be opened by this user
        Busy,              // another program holds the port
        InUse,             // another window (or a program honouring lock files) has locked the radio
        ConfigFailed,      // the line settings could not be applied
    };
    Reason reason = Reason::None;
    std::string devicePath;  // the node tried, when there was one
    std::string detail;      // the system's own words, when there are some
    bool namedPath = false;  // the path was given (Options::fixedPath), not looked up
    // For InUse: the lock's holder and its lock file.
    int holderPid = 0;
    std::string holderName;
    bool holderIsTrelvik = false;
    std::string lockFile;

    // What happened and what to do, for a second paragraph under "No device
    // detected..."; empty for None.
    std::string Explanation() const;
};

class CSerialPort {
public:
    struct Options {
        std::string sysfsRoot = "/sys";
        std::string devRoot = "/dev";
        std::string fixedPath;  // non-empty: use this device instead of the USB lookup
        PortOpener* opener = nullptr;  // nullptr: the real open(2)
        // Where the window's lock on its radio is kept (SystemLockDirs() for
        // the real program); empty: no lock beyond each opening's own.
        LockDirs locks;
    };

    CSerialPort();
    explicit CSerialPort(Options options);
    virtual ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    void SetErrorReporter(ErrorReporter* reporter);

    bool Open(SerialOwner* owner);
    bool StartMonitor();
    void RequestWrite(const std::uint8_t* bytes, std::size_t count);
    void Close();

    bool IsOpen() const;
    bool IsMonitoring() const;
    int PortNumber() const;
    std::string DevicePath() const;
    OpenFailure LastOpenFailure() const;
    // Something about the radio's lock the user should hear once (a fallback
    // directory, no lock possible, a stale lock taken over); empty when there
    // is nothing new. Cleared by reading.
    std::string TakeLockNote();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trelvik
