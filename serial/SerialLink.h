#pragma once
// The link to the radio as everything above serial/ sees it: a port that is
// opened afresh for every job, monitored while it is open, writes the frame a
// job hands over and delivers what it receives to its owner. CSerialPort is
// the platform's serial port behind it; a front end may plug in another link
// (an in-process simulated radio, for one).
//
// CONTRACT, for every link:
//  - Open(owner): finds and opens the port and configures the line. A link
//    that is open or monitored is first shut down (as by Close, without its
//    purge). False when there is no usable port; LastOpenFailure() then says
//    why. Does not start monitoring.
//  - StartMonitor(): discards what the line holds and has a monitor thread
//    watch this opening; false if that cannot start, the link is not open, or
//    it is monitored already. Every byte that arrives once it has returned
//    reaches the owner; it does not wait for the thread to take the opening
//    up. The thread may be made afresh for each opening (the Windows port)
//    or once for the link's life (the Linux port).
//  - RequestWrite(bytes, count): sends one frame (at most 256 bytes; the
//    rest is cut) and returns without waiting for a reply. Whatever was
//    received and not yet read, or not yet sent, is discarded first; a frame
//    handed over goes out before a shut-down is acted on. The link may write
//    it on the caller's thread (the Linux port does, within the write
//    time-out) or hand it to its monitor thread; either way a failed write
//    is reported from the monitor thread. Meant for a monitored link: the
//    purge of StartMonitor may discard a frame sent before it.
//  - Received bytes go to the owner one read at a time, in arrival order,
//    from the monitor thread (SerialOwner). Read and write failures go to the
//    ErrorReporter, once per opening for a line that is gone.
//  - Close(): ends monitoring and closes the port. A delivery or report in
//    progress is abandoned through its stop token and waited for: once Close
//    has returned, nothing of the opening reaches the owner, and the line is
//    free for another opening. A monitored opening is closed without a purge
//    (its last frame may still be going out); one never monitored is purged
//    first. From any thread but the monitor thread; harmless when nothing is
//    open.
//  - ReadWhileWaiting(deadline, done): optional. The caller's thread, which
//    waits for something the owner is to receive, takes the monitor's place
//    for this opening: it reads the line and hands each read to the owner
//    itself, in order after everything the monitor delivered, until `done`
//    returns true (asked before every wait and after every read), `deadline`
//    passes, WakeWaiting is called or the opening ends; the monitor thread
//    then has the line again. False when the link does not do this (the
//    default), or handed the line back early because of something that is
//    not plain bytes (a hang-up, a read error, a failed write): the monitor
//    thread reports that, and the caller waits for the owner as usual.
//  - WakeWaiting(): from any thread; a ReadWhileWaiting in progress, or the
//    next one, returns to ask `done` again.
//  - The destructor ends a running monitor thread.

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "serial/SerialOwner.h"

namespace trelvik {

// Why Open failed. The words that explain it to a user belong to the front
// end; the link only says what happened.
struct OpenFailure {
    enum class Reason {
        None,              // Open succeeded, or was never called
        NotFound,          // no radio with the USB identity, or the named path does not exist
        FoundNoTty,        // the device is there but offers no usable serial port
        NotSerialPort,     // the named path is no serial device (nodeKind says what it is)
        PermissionDenied,  // the device node may not be opened by this user
        Busy,              // another program holds the port
        InUse,             // another window (or a program honouring lock files) has locked the radio
        ConfigFailed,      // the line settings could not be applied
    };
    enum class NodeKind { Unknown, RegularFile, Directory, Fifo, Socket, BlockDevice, OtherDevice };

    Reason reason = Reason::None;
    std::string devicePath;  // the node tried, when there was one
    std::string detail;      // the system's own words, when there are some
    bool namedPath = false;  // the path was given (Options::fixedPath), not looked up
    NodeKind nodeKind = NodeKind::Unknown;  // for NotSerialPort
    // For InUse: the lock's holder and its lock file.
    int holderPid = 0;
    std::string holderName;
    bool holderIsTrelvik = false;
    std::string lockFile;
};

class SerialLink {
public:
    virtual ~SerialLink() = default;

    virtual void SetErrorReporter(ErrorReporter* reporter) = 0;

    virtual bool Open(SerialOwner* owner) = 0;
    virtual bool StartMonitor() = 0;
    virtual void RequestWrite(const std::uint8_t* bytes, std::size_t count) = 0;
    virtual void Close() = 0;
    virtual bool ReadWhileWaiting(std::chrono::steady_clock::time_point /*deadline*/,
                                  const std::function<bool()>& /*done*/)
    {
        return false;
    }
    virtual void WakeWaiting() {}

    virtual bool IsOpen() const = 0;
    virtual bool IsMonitoring() const = 0;
    // The number the port's name ends with (ttyUSB3: 3; COM7: 7), -1 if none.
    virtual int PortNumber() const = 0;
    virtual std::string DevicePath() const = 0;
    virtual OpenFailure LastOpenFailure() const = 0;
    // Something about the link the user should hear once (where the radio's
    // lock is kept, a stale lock taken over); empty when there is nothing
    // new. Cleared by reading.
    virtual std::string TakeNote() { return {}; }
    // The radio's transmitter may be on (a TransmitOn goes out), or is off
    // again: recorded beside the link's claim on the radio, so that a program
    // that takes the claim over from one that ended without switching off
    // (killed, crashed) knows to switch it off first. Nothing where no such
    // record is kept.
    virtual void RecordTransmitterMayBeOn(bool /*mayBeOn*/) {}
    // True once after the Open that took over such a claim.
    virtual bool TakeStaleKeyed() { return false; }
};

}  // namespace trelvik
