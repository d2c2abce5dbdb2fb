/*
 * Writes, reads and logs files on Windows, reporting failure through a std::error_code or, for
 * live files, a null or false result. A write to a target first refuses anything but a regular or
 * missing file, then puts the text in a flushed temporary in the same folder and renames it over
 * the target, so a failed write leaves the old content in place. A log starts with such a write
 * and then appends through a handle that its object owns. A live file shows by its open handle
 * that its program still runs, which is what RemoveUnlessLive relies on.
 */
#include "storage/FileAccess.h"

#include <cstdio>
#include <fstream>
#include <random>

#include <windows.h>

namespace fs = std::filesystem;

namespace trelvik {
namespace {

std::error_code SystemError(DWORD value)
{
    // On Windows the system category takes Win32 error values, so GetLastError's result fits
    // without translation.
    return {static_cast<int>(value), std::system_category()};
}

// Windows names no pipe, socket or device in a folder; a name such as NUL
// or COM1 is a device wherever it is written, and is not a regular file.
bool RefuseOtherThanRegular(const fs::path& path, bool mayBeMissing, std::error_code& error)
{
    const fs::file_status status = fs::status(path, error);
    if (error) {
        // A missing path may come back together with an error or without one; this branch takes
        // the first case and the switch below the second.
        if (mayBeMissing && status.type() == fs::file_type::not_found) {
            error.clear();
            return true;
        }
        return false;
    }
    switch (status.type()) {
    case fs::file_type::regular: return true;
    case fs::file_type::not_found:
        if (mayBeMissing) return true;
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    case fs::file_type::directory: error = MakeError(FileRefusal::Directory); return false;
    case fs::file_type::character: error = MakeError(FileRefusal::CharacterDevice); return false;
    case fs::file_type::block: error = MakeError(FileRefusal::BlockDevice); return false;
    case fs::file_type::fifo: error = MakeError(FileRefusal::Fifo); return false;
    case fs::file_type::socket: error = MakeError(FileRefusal::Socket); return false;
    default: error = MakeError(FileRefusal::OtherKind); return false;
    }
}

// The name lies in the target's own folder so that the later rename stays on one volume. A bare
// "a.txt" has no parent path and gives "./.tmp-" plus 16 hex digits. Each thread seeds its own
// generator once, so no lock is needed.
fs::path TemporaryBeside(const fs::path& target)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char name[40];
    std::snprintf(name, sizeof name, ".tmp-%016llx", static_cast<unsigned long long>(random()));
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    return dir / name;
}

}  // namespace

// NTFS keeps a folder's entries in its journal, and Windows offers no flush
// of a folder: the file's own flush (WriteNewFlushed) is what there is.
bool SyncFolder(const fs::path& /*folder*/, std::error_code& error)
{
    error.clear();
    return true;
}

// CREATE_NEW makes this fail when the path exists, and share mode 0 keeps others out while it is
// written. An empty text gives an empty, flushed file. After a failed write or flush the partial
// file stays behind, and the caller removes it.
bool WriteNewFlushed(const fs::path& path, const std::string& text, std::error_code& error)
{
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemError(::GetLastError());
        return false;
    }
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        DWORD written = 0;
        ok = ::WriteFile(file, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr) != 0;
        done += written;
    }
    if (ok) ok = ::FlushFileBuffers(file) != 0;
    // Taken before CloseHandle, which may change the thread's last error.
    if (!ok) error = SystemError(::GetLastError());
    ::CloseHandle(file);
    return ok;
}

bool WriteDestination(const fs::path& target, const std::string& text, std::error_code& error)
{
    error.clear();
    if (!RefuseOtherThanRegular(target, true, error)) return false;
    const fs::path temporary = TemporaryBeside(target);
    if (!WriteNewFlushed(temporary, text, error)) {
        // The clean-up has its own error code, so the caller still sees why the write failed.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    // The text is already flushed here, so the target's name passes to content that is complete on
    // disk.
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    return true;
}

// Reads at most one chunk past the limit before giving up. With maxBytes 5000, a 5000-byte file
// arrives as 4096 + 904 and is returned; a 10000-byte file stops at 8192 with file_too_large.
std::optional<std::string> ReadRegularFile(const fs::path& path, std::size_t maxBytes, std::error_code& error)
{
    error.clear();
    if (!RefuseOtherThanRegular(path, false, error)) {
        // Callers get the standard code for a directory here, while WriteDestination passes on the
        // FileRefusal one.
        if (error == MakeError(FileRefusal::Directory)) error = std::make_error_code(std::errc::is_a_directory);
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::make_error_code(std::errc::permission_denied);
        return std::nullopt;
    }
    std::string text;
    char chunk[4096];
    while (in && text.size() <= maxBytes) {
        in.read(chunk, sizeof chunk);
        // The last, short read sets the stream's fail state but still delivers gcount bytes, so
        // they are appended before the loop tests the stream.
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (text.size() > maxBytes) {
        error = std::make_error_code(std::errc::file_too_large);
        return std::nullopt;
    }
    if (in.bad()) {
        error = std::make_error_code(std::errc::io_error);
        return std::nullopt;
    }
    return text;
}

namespace {

// Takes over the handle and closes it on destruction. Finish flushes but does not close.
class HandleLog : public LogDestination {
public:
    explicit HandleLog(HANDLE file) : file_(file) {}
    ~HandleLog() override { ::CloseHandle(file_); }
    // WriteFile may take fewer bytes than offered, hence the loop. On failure, part of the text
    // may already be in the file.
    bool Append(std::string_view text, std::error_code& error) override
    {
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            if (::WriteFile(file_, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr) == 0) {
                error = SystemError(::GetLastError());
                return false;
            }
            done += written;
        }
        return true;
    }
    bool Finish(std::error_code& error) override
    {
        if (::FlushFileBuffers(file_) != 0) return true;
        error = SystemError(::GetLastError());
        return false;
    }

private:
    HANDLE file_;
};

}  // namespace

// The header written whole beside and renamed over the target, as
// WriteDestination does; the rows appended to it from then on.
std::unique_ptr<LogDestination> LogDestination::Open(const fs::path& target, std::string_view first,
                                                     std::error_code& error)
{
    if (!WriteDestination(target, std::string(first), error)) return nullptr;
    // Append access without general write access makes each write land at the file's end. Others
    // may read and write the log meanwhile, but without FILE_SHARE_DELETE they cannot delete or
    // rename it.
    const HANDLE file = ::CreateFileW(target.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemError(::GetLastError());
        return nullptr;
    }
    return std::make_unique<HandleLog>(file);
}

namespace {

// Opened without FILE_SHARE_DELETE: while it is open, nobody removes it.
class OpenLiveFile : public LiveFile {
public:
    explicit OpenLiveFile(HANDLE file) : file_(file) {}
    ~OpenLiveFile() override { ::CloseHandle(file_); }

    bool Append(std::string_view text, std::error_code& error) override
    {
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            if (::WriteFile(file_, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr) == 0) {
                error = SystemError(::GetLastError());
                return false;
            }
            done += written;
        }
        return true;
    }

private:
    HANDLE file_;
};

}  // namespace

// Returns null when the path already exists or cannot be created, without saying which. The file
// counts as live for as long as the returned object exists.
std::unique_ptr<LiveFile> LiveFile::CreateNew(const fs::path& path)
{
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<OpenLiveFile>(file);
}

// A false result covers a missing file as well as one still open.
bool RemoveUnlessLive(const fs::path& path)
{
    // Fails with a sharing violation while its program has it open.
    return ::DeleteFileW(path.c_str()) != 0;
}

}  // namespace trelvik
