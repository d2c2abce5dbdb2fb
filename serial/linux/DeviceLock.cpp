#include "serial/linux/DeviceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

namespace trelvik {

namespace {

constexpr const char* kSystemLockDir = "/run/lock";
constexpr std::size_t kContentLength = 11;  // "%10d\n"
constexpr int kRounds = 8;                  // a lock that keeps changing under us is given up on

// Locks this process holds, by file, with the number of holders; one file per
// device, whoever in the process holds it.
// Never destroyed: the switch-off that runs at exit() (after the statics
// constructed since its handler was registered are gone) still opens the port.
std::mutex registryLock;
std::map<std::string, int>& HeldHere()
{
    static auto* held = new std::map<std::string, int>;
    return *held;
}

std::string LockSystemText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

std::string Content(pid_t pid)
{
    char text[32];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// The process id in a lock file, from the forms programs write: ASCII
// digits, perhaps padded, and then the end, a newline or more words ("%10d\n",
// "%d\n", "%10d name user\n"), or the four bytes of a binary int (an older
// form; a process id, at most 2^22, has a zero byte there, which no text
// form has).
// Nothing when no process id can be read, an empty file included.
std::optional<pid_t> ParsePid(const std::string& content)
{
    if (content.size() == sizeof(int) && content.find('\0') != std::string::npos) {
        int binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        if (binary > 0) return static_cast<pid_t>(binary);
        return std::nullopt;
    }
    std::size_t i = 0;
    while (i < content.size() && std::isspace(static_cast<unsigned char>(content[i]))) ++i;
    long long value = 0;
    std::size_t digits = 0;
    while (i < content.size() && std::isdigit(static_cast<unsigned char>(content[i])) && digits <= 10) {
        value = value * 10 + (content[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0 || digits > 10) return std::nullopt;
    // A C string's end counts too: some programs write it with the text
    // (four bytes with one are the binary form, above).
    const bool ends = i == content.size() || std::isspace(static_cast<unsigned char>(content[i])) || content[i] == '\0';
    if (!ends || value <= 0 || value > 0x7fffffff) return std::nullopt;
    return static_cast<pid_t>(value);
}

// An empty lock file is one being written (its owner made it and has not
// yet written its id: held), or one its owner emptied as it let go and could
// not remove (this program does so in a sticky directory): released, once
// it has been empty for a while.
constexpr int kEmptyLockSettleSeconds = 10;

bool LongEmpty(int fd, const std::string& content)
{
    struct stat st {};
    return content.empty() && ::fstat(fd, &st) == 0 && st.st_size == 0 &&
           std::time(nullptr) - st.st_mtime >= kEmptyLockSettleSeconds;
}

// How an unreadable lock is described; it counts as held.
std::string UnreadableNote(const std::string& file, const std::string& why)
{
    return file + " " + why +
           ", so it is taken as held. If no program uses the radio, remove that file and try again";
}

std::string Describe(const std::string& content)
{
    if (content.empty()) return "is empty (its owner may be writing it)";
    return "holds no process id this program can read";
}

bool ProcessAlive(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string CommandName(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool IsTrelvik(const std::string& name)
{
    if (name.empty()) return false;
    return name.rfind("trelvik", 0) == 0 || name == CommandName(::getpid());
}

std::string ReadAll(int fd)
{
    std::string content(64, '\0');
    const ssize_t count = ::pread(fd, content.data(), content.size(), 0);
    content.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return content;
}

bool SameFile(int fd, const std::string& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Whoever changes a lock file holds its flock for a moment only. One held
// for longer is not waited for: the window's thread must never hang on it.
bool LockWhole(int fd)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        ::usleep(5000);
    }
    return false;
}

// A new lock file, written whole beside it and linked into place, so nobody
// ever reads a half-written one. 0 or the error (EEXIST: someone was first).
int CreateLockFile(const std::string& dir, const std::string& file)
{
    static std::atomic<unsigned> counter{0};
    const std::string temp =
        dir + "/LTMP." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    // Writable for all: in a sticky directory a stale lock of another user
    // cannot be removed, only rewritten.
    ::fchmod(fd, 0666);
    const std::string content = Content(::getpid());
    const bool written = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const int writeError = errno;
    ::close(fd);
    int result = 0;
    if (!written) {
        result = writeError != 0 ? writeError : EIO;
    } else if (::link(temp.c_str(), file.c_str()) != 0) {
        result = errno;
    }
    ::unlink(temp.c_str());
    return result;
}

struct DirResult {
    enum class Kind { Taken, InUse, Unusable };
    Kind kind = Kind::Unusable;
    pid_t holder = 0;
    std::string note;  // Taken: a stale lock taken over; Unusable: why; InUse without a holder: why
    bool staleKeyed = false;  // Taken: the stale lock's program ended with the radio perhaps keyed
};

// Beside a lock while its holder's radio may be transmitting: the holder's
// process id, as in the lock.
std::string KeyedFile(const std::string& lockFile) { return lockFile + ".keyed"; }

std::optional<pid_t> KeyedBy(const std::string& lockFile)
{
    const int fd = ::open(KeyedFile(lockFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<pid_t> pid;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 64) {
        char text[64] = {};
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        if (n > 0) {
            char* end = nullptr;
            const long value = std::strtol(text, &end, 10);
            if (end != text && value > 0) pid = static_cast<pid_t>(value);
        }
    }
    ::close(fd);
    return pid;
}

bool RegularFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Who holds the lock file, without touching it: a live process other than
// this one, or one that cannot be read (holder 0, with a note); nothing when
// nobody does.
std::optional<DirResult> LiveHolder(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) return std::nullopt;
    DirResult held;
    held.kind = DirResult::Kind::InUse;
    if (fd < 0) {
        held.note = UnreadableNote(file, "cannot be read (" + LockSystemText(errno) + ")");
        return held;
    }
    if (!RegularFile(fd)) {
        ::close(fd);
        held.note = UnreadableNote(file, "is not a regular file");
        return held;
    }
    const std::string content = ReadAll(fd);
    const std::optional<pid_t> pid = ParsePid(content);
    const bool released = !pid && LongEmpty(fd, content);
    ::close(fd);
    if (pid) {
        if (*pid == ::getpid() || !ProcessAlive(*pid)) return std::nullopt;
        held.holder = *pid;
        return held;
    }
    if (released) return std::nullopt;
    held.note = UnreadableNote(file, Describe(content));
    return held;
}

DirResult TakeInDir(const std::string& dir, const std::string& file)
{
    DirResult result;
    for (int round = 0; round < kRounds; ++round) {
        bool writable = true;
        int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR)) {
            writable = false;
            fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        }
        if (fd < 0) {
            const int error = errno;
            if (error != ENOENT) {
                // There, but not to be read (another user's 0600 file, a
                // link): whoever made it may be using the radio.
                result.kind = DirResult::Kind::InUse;
                result.note = UnreadableNote(file, "cannot be read (" + LockSystemText(error) + ")");
                return result;
            }
            const int created = CreateLockFile(dir, file);
            if (created == 0) {
                result.kind = DirResult::Kind::Taken;
                return result;
            }
            if (created == EEXIST) continue;
            result.note = "cannot create lock files in " + dir + " (" + LockSystemText(created) + ")";
            return result;
        }

        if (!RegularFile(fd)) {
            ::close(fd);
            result.kind = DirResult::Kind::InUse;
            result.note = UnreadableNote(file, "is not a regular file");
            return result;
        }
        // Whoever changes a lock file holds its flock meanwhile; the name may
        // have been removed or replaced before we got it.
        const bool locked = LockWhole(fd);
        if (locked && !SameFile(fd, file)) {
            ::close(fd);
            continue;
        }
        const std::string content = ReadAll(fd);
        const std::optional<pid_t> pid = ParsePid(content);
        if (!pid && !LongEmpty(fd, content)) {
            ::close(fd);
            result.kind = DirResult::Kind::InUse;
            result.note = UnreadableNote(file, Describe(content));
            return result;
        }
        if (!locked) {
            // Someone keeps the file locked: theirs if it names a live
            // process, and in any case not to be changed now.
            ::close(fd);
            if (pid && *pid != ::getpid() && ProcessAlive(*pid)) {
                result.kind = DirResult::Kind::InUse;
                result.holder = *pid;
                return result;
            }
            result.note = file + " is kept locked by another process";
            return result;
        }
        if (pid && *pid == ::getpid()) {
            ::close(fd);
            result.kind = DirResult::Kind::Taken;
            return result;
        }
        if (pid && ProcessAlive(*pid)) {
            ::close(fd);
            result.kind = DirResult::Kind::InUse;
            result.holder = *pid;
            return result;
        }
        const std::string stale = pid ? "of process " + std::to_string(*pid) + ", which has ended"
                                      : "left empty by its owner";
        if (writable) {
            const std::string ours = Content(::getpid());
            const bool rewritten =
                ::pwrite(fd, ours.data(), ours.size(), 0) == static_cast<ssize_t>(ours.size()) &&
                ::ftruncate(fd, static_cast<off_t>(kContentLength)) == 0;
            const int error = errno;
            ::close(fd);
            if (rewritten) {
                result.kind = DirResult::Kind::Taken;
                result.note = "took over the stale lock " + file + " " + stale;
                if (pid && KeyedBy(file) == *pid) {
                    result.staleKeyed = true;
                    result.note += " while its radio may have been transmitting: switching the transmitter off first";
                    ::unlink(KeyedFile(file).c_str());
                }
                return result;
            }
            result.note = "cannot take over the stale lock " + file + " " + stale + " (" + LockSystemText(error) + ")";
            return result;
        }
        // Not ours to write: remove it and make a new one.
        const bool removed = ::unlink(file.c_str()) == 0;
        const int error = errno;
        ::close(fd);
        if (!removed) {
            result.note = "cannot take over the stale lock " + file + " " + stale + " (" + LockSystemText(error) + ")";
            return result;
        }
    }
    result.note = file + " kept changing while it was read";
    return result;
}

void RemoveOwnLockFile(const std::string& file);

void Release(const std::string& file)
{
    std::lock_guard guard(registryLock);
    auto held = HeldHere().find(file);
    if (held == HeldHere().end()) return;
    if (--held->second > 0) return;
    HeldHere().erase(held);
    RemoveOwnLockFile(file);
}

void RemoveOwnLockFile(const std::string& file)
{
    bool writable = true;
    int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        writable = false;
        fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (fd < 0) return;
    // Only our own lock goes; one taken over by someone else stays theirs.
    // Left behind when it cannot be had, it reads as stale once we are gone.
    if (LockWhole(fd) && SameFile(fd, file) && ParsePid(ReadAll(fd)) == ::getpid()) {
        // In a sticky directory a file of another user (a stale lock we
        // rewrote) cannot be removed: emptied, it reads as stale to all.
        if (KeyedBy(file) == ::getpid()) ::unlink(KeyedFile(file).c_str());
        if (::unlink(file.c_str()) != 0 && writable) {
            if (::ftruncate(fd, 0) != 0) {
                // Nothing more can be done; the process id in it will end with us.
            }
        }
    }
    ::close(fd);
}

}  // namespace

LockDirs SystemLockDirs()
{
    LockDirs dirs;
    dirs.primary = kSystemLockDir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        dirs.fallback = runtime;
    }
    return dirs;
}

std::string LockFileName(const std::string& devicePath)
{
    char* resolved = ::realpath(devicePath.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string name = resolved;
    std::free(resolved);
    name.erase(0, name.rfind("/dev/", 0) == 0 ? 5 : 1);
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name.empty() ? std::string() : "LCK.." + name;
}

LockAttempt TakeDeviceLock(const std::string& devicePath, const LockDirs& dirs)
{
    LockAttempt attempt;
    if (dirs.primary.empty()) return attempt;
    const std::string name = LockFileName(devicePath);
    if (name.empty()) return attempt;  // nothing there to lock; opening it will say so

    std::lock_guard guard(registryLock);
    auto taken = [&](const std::string& file) {
        ++HeldHere()[file];
        attempt.outcome = LockAttempt::Outcome::Taken;
        attempt.lockFile = file;
        attempt.lock.reset(new DeviceLock(file));
        return std::move(attempt);
    };
    auto inUse = [&](const std::string& file, const DirResult& held) {
        attempt.outcome = LockAttempt::Outcome::InUse;
        attempt.lockFile = file;
        attempt.holder = held.holder;
        attempt.note = held.note;
        if (held.holder > 0) {
            attempt.holderName = CommandName(held.holder);
            attempt.holderIsTrelvik = IsTrelvik(attempt.holderName);
        }
        return std::move(attempt);
    };

    const std::string primary = dirs.primary + "/" + name;
    const bool withFallback = !dirs.fallback.empty() && dirs.fallback != dirs.primary;
    const std::string fallback = withFallback ? dirs.fallback + "/" + name : std::string();

    // Held in this process already: shared.
    for (const std::string& file : {primary, fallback}) {
        if (!file.empty() && HeldHere().count(file) != 0) return taken(file);
    }
    // A window whose lock had to go to the fallback directory is seen too.
    if (withFallback) {
        if (const auto held = LiveHolder(fallback)) return inUse(fallback, *held);
    }

    DirResult first = TakeInDir(dirs.primary, primary);
    if (first.kind == DirResult::Kind::Taken) {
        attempt.note = first.note;
        attempt.staleKeyed = first.staleKeyed;
        return taken(primary);
    }
    if (first.kind == DirResult::Kind::InUse) return inUse(primary, first);

    if (withFallback) {
        DirResult second = TakeInDir(dirs.fallback, fallback);
        if (second.kind == DirResult::Kind::Taken) {
            attempt.note = first.note + ": the lock on " + devicePath + " is kept in " + dirs.fallback +
                           ", where only this user's windows see it";
            if (!second.note.empty()) attempt.note += "; " + second.note;
            return taken(fallback);
        }
        if (second.kind == DirResult::Kind::InUse) return inUse(fallback, second);
    }
    attempt.note = first.note + ": no lock is kept on " + devicePath +
                   ", so another Trelvik window could use this radio between this window's jobs";
    return attempt;
}

void ReleaseAllDeviceLocks()
{
    std::lock_guard guard(registryLock);
    for (const auto& [file, holders] : HeldHere()) RemoveOwnLockFile(file);
    HeldHere().clear();
}

void DeviceLock::MarkKeyed(bool mayBeOn)
{
    const std::string keyed = KeyedFile(file_);
    if (!mayBeOn) {
        if (KeyedBy(file_) == ::getpid()) ::unlink(keyed.c_str());
        return;
    }
    const int fd = ::open(keyed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) return;  // no record: a crash then leaves it to the technician, as before
    const std::string content = Content(::getpid());
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
        // A part written reads as no process id: no record.
    }
    ::close(fd);
}

DeviceLock::~DeviceLock()
{
    Release(file_);
}

}  // namespace trelvik
