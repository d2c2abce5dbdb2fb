#pragma once
// A window's claim on its radio: a UUCP lock file (LCK..ttyUSB0 in /run/lock,
// the owner's process id as ten right-aligned digits and a newline), the
// convention serial programs on Linux honour. Another program's lock is read
// in any of the forms in use: the process id in ASCII, padded or not, alone
// or followed by more words ("%10d name user\n"), or as a binary 4-byte int.
// A lock whose holder cannot be read (no process id, not a regular file, not
// readable by this user) counts as held, and the refusal says so. It is keyed by the device node
// itself: the path is resolved first, so /dev/serial/by-id/... and
// /dev/ttyUSB0 name the same lock. A lock whose process has ended is stale and
// is taken over.
//
// A lock held by this process counts as free for this process (a second
// holder in the same process shares it; the file goes with the last one).
//
// Where the lock directory cannot be written (missing, or only for a group
// the user is not in), the lock is kept in the fallback directory, usually the
// user's runtime directory, where only this user's windows see it; without
// either, no lock is kept. Both directories are always checked for a holder.
// Either case comes with a note that says so.

#include <sys/types.h>

#include <memory>
#include <string>

namespace trelvik {

struct LockDirs {
    std::string primary;   // empty: no lock at all
    std::string fallback;  // empty: none
};

// /run/lock, and the user's runtime directory ($XDG_RUNTIME_DIR) as fallback.
LockDirs SystemLockDirs();

// The lock file's name for a device: "LCK.." and the resolved node's path
// below /dev with '/' as '_' (/dev/ttyUSB0 -> LCK..ttyUSB0, /dev/pts/3 ->
// LCK..pts_3); empty when the path cannot be resolved.
std::string LockFileName(const std::string& devicePath);

class DeviceLock;

struct LockAttempt {
    enum class Outcome {
        Taken,     // `lock` holds it (or no lock could be kept: `lock` empty, `note` says so)
        InUse,     // another live process holds it, or one that cannot be read (holder 0, note says why)
    };
    Outcome outcome = Outcome::Taken;
    std::unique_ptr<DeviceLock> lock;
    // For InUse: who holds it.
    pid_t holder = 0;
    std::string holderName;       // its command name, when it can be read
    bool holderIsTrelvik = false; // the holder is a copy of this program
    std::string lockFile;         // the lock file, Taken or InUse
    // Taken: the stale lock taken over was left by a program that ended while
    // its radio may have been transmitting (its keyed record beside the lock
    // names it): the transmitter is to be switched off first; `note` says so.
    bool staleKeyed = false;
    // Something the user should hear about: a fallback directory, no lock, a
    // stale lock taken over. Empty when all went as usual.
    std::string note;
};

// Takes the lock on the device `devicePath` names, for this process.
LockAttempt TakeDeviceLock(const std::string& devicePath, const LockDirs& dirs);

// Removes every lock file this process holds, whoever holds it here: for
// a program ending without its destructors. The DeviceLocks left are empty.
void ReleaseAllDeviceLocks();

// A lock held by this process; released when destroyed.
class DeviceLock {
public:
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    const std::string& File() const { return file_; }
    // Records beside the lock ("LCK..ttyUSB0.keyed", this process's id)
    // that the radio may be transmitting, or removes the record: a program
    // that takes the lock over once this one has ended without switching off
    // (killed, crashed) switches the transmitter off first. The record goes
    // with the lock.
    void MarkKeyed(bool mayBeOn);

private:
    friend LockAttempt TakeDeviceLock(const std::string&, const LockDirs&);
    explicit DeviceLock(std::string file) : file_(std::move(file)) {}
    std::string file_;
};

}  // namespace trelvik
