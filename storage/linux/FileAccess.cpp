#include "storage/FileAccess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace fs = std::filesystem;

namespace trelvik {
namespace {

constexpr auto kWriteThroughLimit = std::chrono::seconds(10);

std::error_code SystemError(int value)
{
    return {value, std::generic_category()};
}

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes it now; the error of the close, or 0.
    int Close()
    {
        const int result = ::close(fd_) == 0 ? 0 : errno;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

FileRefusal RefusalFor(mode_t mode)
{
    if (S_ISDIR(mode)) return FileRefusal::Directory;
    if (S_ISFIFO(mode)) return FileRefusal::Fifo;
    if (S_ISSOCK(mode)) return FileRefusal::Socket;
    if (S_ISBLK(mode)) return FileRefusal::BlockDevice;
    if (S_ISCHR(mode)) return FileRefusal::CharacterDevice;
    return FileRefusal::OtherKind;
}

// What the path leads to, through any symbolic links; a link to nothing is
// a refusal of its own.
bool StatFollowing(const fs::path& path, struct stat& st, std::error_code& error)
{
    if (::stat(path.c_str(), &st) == 0) return true;
    const int statError = errno;
    struct stat link {};
    if (statError == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        error = MakeError(FileRefusal::DanglingLink);
    } else {
        error = SystemError(statError);
    }
    return false;
}

bool WriteAll(int fd, std::string_view text, std::error_code& error)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = SystemError(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// For a pipe or a device opened non-blocking: waits for room, but not for
// ever.
bool WriteAllWaiting(int fd, const std::string& text, std::error_code& error)
{
    const auto until = std::chrono::steady_clock::now() + kWriteThroughLimit;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            error = errno == EPIPE ? MakeError(FileRefusal::NoReader) : SystemError(errno);
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = MakeError(FileRefusal::WriteTimedOut);
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
}

fs::path TemporaryBeside(const fs::path& target)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char name[40];
    std::snprintf(name, sizeof name, ".tmp-%016llx", static_cast<unsigned long long>(random()));
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    return dir / name;
}

// A pipe or a character device: the text goes through it. A pipe nobody
// reads fails at once (ENXIO) instead of waiting for a reader.
bool WriteThrough(const fs::path& path, const struct stat& expected, const std::string& text, std::error_code& error)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = errno == ENXIO && S_ISFIFO(expected.st_mode) ? MakeError(FileRefusal::NoReader) : SystemError(errno);
        return false;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || (opened.st_mode & S_IFMT) != (expected.st_mode & S_IFMT) ||
        opened.st_ino != expected.st_ino || opened.st_dev != expected.st_dev) {
        // Changed between the look and the opening: not what was checked.
        error = MakeError(RefusalFor(opened.st_mode));
        return false;
    }
    if (!WriteAllWaiting(fd.get(), text, error)) return false;
    if (const int closeError = fd.Close(); closeError != 0) {
        error = SystemError(closeError);
        return false;
    }
    return true;
}

// A regular file the program holds open already (/dev/stdout redirected to
// a file): written in place, so the holder's descriptor still names it.
bool WriteInPlace(const fs::path& path, const std::string& text, std::error_code& error)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = SystemError(errno);
        return false;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        error = MakeError(RefusalFor(opened.st_mode));
        return false;
    }
    if (::ftruncate(fd.get(), 0) != 0 || !WriteAll(fd.get(), text, error)) {
        if (!error) error = SystemError(errno);
        return false;
    }
    if (const int closeError = fd.Close(); closeError != 0) {
        error = SystemError(closeError);
        return false;
    }
    return true;
}

// A regular file, or none yet: a temporary file beside it, flushed, then
// renamed over it (linked into place when there was none, so a file made
// there meanwhile is not replaced).
bool ReplaceRegular(const fs::path& target, const struct stat* existing, const std::string& text,
                    std::error_code& error)
{
    const fs::path temporary = TemporaryBeside(target);
    const auto removeTemporary = [&] { ::unlink(temporary.c_str()); };
    if (!WriteNewFlushed(temporary, text, error)) {
        removeTemporary();
        return false;
    }
    if (existing != nullptr) {
        // The file keeps the permissions it had.
        ::chmod(temporary.c_str(), existing->st_mode & 07777);
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            error = SystemError(errno);
            removeTemporary();
            return false;
        }
        return true;
    }
    const bool linked = ::link(temporary.c_str(), target.c_str()) == 0;
    const int linkError = errno;
    removeTemporary();
    if (!linked) {
        error = SystemError(linkError);
        return false;
    }
    return true;
}

// Whether the path, or a link on the way, leads through the process's own
// descriptors (/dev/stdout -> /proc/self/fd/1, /dev/fd/N).
bool ThroughProcessLinks(fs::path path)
{
    for (int hop = 0; hop < 40; ++hop) {
        const std::string text = path.lexically_normal().string();
        if (text.rfind("/proc/", 0) == 0 || text.rfind("/dev/fd/", 0) == 0) return true;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
        if (n <= 0) return false;
        const fs::path next(std::string(buffer, static_cast<std::size_t>(n)));
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return false;
}

}  // namespace

bool WriteNewFlushed(const fs::path& path, const std::string& text, std::error_code& error)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        error = SystemError(errno);
        return false;
    }
    if (!WriteAll(fd.get(), text, error)) return false;
    if (::fsync(fd.get()) != 0) {
        error = SystemError(errno);
        return false;
    }
    if (const int closeError = fd.Close(); closeError != 0) {
        error = SystemError(closeError);
        return false;
    }
    return true;
}

bool SyncFolder(const fs::path& folder, std::error_code& error)
{
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = SystemError(errno);
        return false;
    }
    if (::fsync(fd.get()) != 0) {
        error = SystemError(errno);
        return false;
    }
    return true;
}

bool WriteDestination(const fs::path& target, const std::string& text, std::error_code& error)
{
    error.clear();
    struct stat own {};
    if (::lstat(target.c_str(), &own) != 0) {
        if (errno != ENOENT) {
            error = SystemError(errno);
            return false;
        }
        return ReplaceRegular(target, nullptr, text, error);
    }
    fs::path path = target;
    struct stat st = own;
    if (S_ISLNK(own.st_mode)) {
        if (!StatFollowing(target, st, error)) return false;
        if (S_ISREG(st.st_mode)) {
            if (ThroughProcessLinks(target)) return WriteInPlace(target, text, error);
            // The file the link leads to is replaced; the link stays a link.
            char* resolved = ::realpath(target.c_str(), nullptr);
            if (resolved == nullptr) {
                error = SystemError(errno);
                return false;
            }
            path = resolved;
            std::free(resolved);
        }
    }
    if (S_ISREG(st.st_mode)) return ReplaceRegular(path, &st, text, error);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return WriteThrough(path, st, text, error);
    error = MakeError(RefusalFor(st.st_mode));
    return false;
}

std::optional<std::string> ReadRegularFile(const fs::path& path, std::size_t maxBytes, std::error_code& error)
{
    error.clear();
    // Looked at before it is opened: opening a pipe, a socket or a device
    // may wait, or do something to it.
    struct stat st {};
    if (!StatFollowing(path, st, error)) return std::nullopt;
    if (!S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory) : MakeError(RefusalFor(st.st_mode));
        return std::nullopt;
    }
    // Non-blocking all the same, for a file swapped for a pipe meanwhile.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = SystemError(errno);
        return std::nullopt;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
        error = MakeError(RefusalFor(opened.st_mode));
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    // Reading stops one byte past the limit, so a huge file costs no more
    // than a small one.
    while (text.size() <= maxBytes) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = SystemError(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    if (text.size() > maxBytes) {
        error = std::make_error_code(std::errc::file_too_large);
        return std::nullopt;
    }
    return text;
}

namespace {

class FdLog : public LogDestination {
public:
    FdLog(int fd, bool waits) : fd_(fd), waits_(waits) {}
    ~FdLog() override { ::close(fd_); }
    bool Append(std::string_view text, std::error_code& error) override
    {
        return waits_ ? WriteAllWaiting(fd_, std::string(text), error) : WriteAll(fd_, text, error);
    }
    bool Finish(std::error_code& error) override
    {
        if (waits_ || ::fsync(fd_) == 0 || errno == EINVAL) return true;
        error = SystemError(errno);
        return false;
    }

private:
    int fd_;
    bool waits_;  // a pipe or a device, opened non-blocking
};

// A regular file, or none yet: made beside with `first`, flushed, then put
// into place as ReplaceRegular does, and kept open for the rows.
std::unique_ptr<LogDestination> NewLogFile(const fs::path& target, const struct stat* existing, std::string_view first,
                                           std::error_code& error)
{
    const fs::path temporary = TemporaryBeside(target);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = SystemError(errno);
        return nullptr;
    }
    auto log = std::make_unique<FdLog>(fd, false);
    const auto fail = [&](int value) -> std::unique_ptr<LogDestination> {
        if (value != 0) error = SystemError(value);
        ::unlink(temporary.c_str());
        return nullptr;
    };
    if (!WriteAll(fd, first, error)) return fail(0);
    if (::fsync(fd) != 0) return fail(errno);
    if (existing != nullptr) {
        ::fchmod(fd, existing->st_mode & 07777);
        if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno);
        return log;
    }
    if (::link(temporary.c_str(), target.c_str()) != 0) return fail(errno);
    ::unlink(temporary.c_str());
    return log;
}

}  // namespace

std::unique_ptr<LogDestination> LogDestination::Open(const fs::path& target, std::string_view first,
                                                     std::error_code& error)
{
    error.clear();
    struct stat own {};
    if (::lstat(target.c_str(), &own) != 0) {
        if (errno != ENOENT) {
            error = SystemError(errno);
            return nullptr;
        }
        return NewLogFile(target, nullptr, first, error);
    }
    fs::path path = target;
    struct stat st = own;
    if (S_ISLNK(own.st_mode)) {
        if (!StatFollowing(target, st, error)) return nullptr;
        if (S_ISREG(st.st_mode) && ThroughProcessLinks(target)) {
            // Written in place, so the holder's descriptor still names it.
            const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                error = SystemError(errno);
                return nullptr;
            }
            auto log = std::make_unique<FdLog>(fd, false);
            struct stat opened {};
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                error = MakeError(RefusalFor(opened.st_mode));
                return nullptr;
            }
            if (::ftruncate(fd, 0) != 0) {
                error = SystemError(errno);
                return nullptr;
            }
            if (!log->Append(first, error)) return nullptr;
            return log;
        }
        if (S_ISREG(st.st_mode)) {
            char* resolved = ::realpath(target.c_str(), nullptr);
            if (resolved == nullptr) {
                error = SystemError(errno);
                return nullptr;
            }
            path = resolved;
            std::free(resolved);
        }
    }
    if (S_ISREG(st.st_mode)) return NewLogFile(path, &st, first, error);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            error = errno == ENXIO && S_ISFIFO(st.st_mode) ? MakeError(FileRefusal::NoReader) : SystemError(errno);
            return nullptr;
        }
        auto log = std::make_unique<FdLog>(fd, true);
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || (opened.st_mode & S_IFMT) != (st.st_mode & S_IFMT) ||
            opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
            error = MakeError(RefusalFor(opened.st_mode));
            return nullptr;
        }
        if (!log->Append(first, error)) return nullptr;
        return log;
    }
    error = MakeError(RefusalFor(st.st_mode));
    return nullptr;
}

namespace {

// Holds an flock on the file while it is open: a pruning program that can
// take none leaves the file alone.
class LockedLiveFile : public LiveFile {
public:
    explicit LockedLiveFile(int fd) : fd_(fd) {}
    ~LockedLiveFile() override { ::close(fd_); }

    bool Append(std::string_view text, std::error_code& error) override { return WriteAll(fd_, text, error); }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<LiveFile> LiveFile::CreateNew(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A file system without flock: still a transcript, only unguarded.
    }
    return std::make_unique<LockedLiveFile>(fd);
}

bool RemoveUnlessLive(const fs::path& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // its program still writes it
    return ::unlink(path.c_str()) == 0;
}

}  // namespace trelvik
