#pragma once
// How the tool touches files, one implementation per platform (the build
// picks storage/linux/ or storage/windows/).
//
// A file the user names, as a source or a destination, and the settings
// file are opened so that nothing can block the opening: a named pipe (FIFO)
// without a writer, a socket or a device is recognised before anything
// waits on it. What each kind gets:
//
//   as a source            a regular file (also through a symbolic link) is
//                          read; anything else is refused, unread
//   as a destination       a regular file is replaced whole (a temporary file
//                          beside it, flushed, renamed over it, its mode
//                          kept); through a symbolic link, the file the link
//                          leads to is replaced and the link stays; a link
//                          through /proc (/dev/stdout, /dev/fd/N) is written
//                          in place, so whoever holds that file open sees the
//                          text; a character device (/dev/null, a terminal)
//                          or a pipe with a reader is written through; a
//                          pipe without a reader, a directory, a socket, a
//                          block device or a link to nothing is refused
//
// A refusal is a FileRefusal error, whose message says what the file is.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace trelvik {

enum class FileRefusal {
    Directory = 1,
    Fifo,
    Socket,
    BlockDevice,
    CharacterDevice,
    OtherKind,
    DanglingLink,   // a symbolic link to a file that does not exist
    NoReader,       // a pipe nobody reads from
    WriteTimedOut,  // a pipe or device that took none of the text for a while
};
std::error_code MakeError(FileRefusal refusal);

// Reads a whole regular file of at most maxBytes; anything larger gives
// nullopt with std::errc::file_too_large, anything but a regular file a
// FileRefusal, unread.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                                           std::error_code& error);

// Writes text to the destination the user named, as the table above says.
bool WriteDestination(const std::filesystem::path& target, const std::string& text, std::error_code& error);

// Writes text to path, which must not exist yet, and flushes it to the disk.
bool WriteNewFlushed(const std::filesystem::path& path, const std::string& text, std::error_code& error);

// Flushes a folder's entries to the disk, so a name just made in it outlives
// a crash or a power cut as the file's data does.
bool SyncFolder(const std::filesystem::path& folder, std::error_code& error);

// A log the user names, written as it grows (readings over time): the
// destination is taken as WriteDestination takes it, with `first` (a
// header) as its whole text at the start, so a regular file is replaced at
// once by one that holds the header and nothing of the old file; each
// Append then hands one whole piece (a row) to the system at once, so the
// file holds only whole rows whenever it is read or the program ends. A
// pipe or a device gets the text through, a /proc link in place.
class LogDestination {
public:
    static std::unique_ptr<LogDestination> Open(const std::filesystem::path& target, std::string_view first,
                                                std::error_code& error);
    virtual ~LogDestination() = default;
    virtual bool Append(std::string_view text, std::error_code& error) = 0;
    // Flushes a regular file to the disk: the log's end.
    virtual bool Finish(std::error_code& error) = 0;
};

// A transcript file while its program writes it: created new, and claimed
// for as long as it is open, so that RemoveUnlessLive leaves it alone.
class LiveFile {
public:
    // nullptr when path exists already or cannot be created.
    static std::unique_ptr<LiveFile> CreateNew(const std::filesystem::path& path);
    virtual ~LiveFile() = default;
    // Appends text whole, or says why not (a full disk, a file size limit).
    virtual bool Append(std::string_view text, std::error_code& error) = 0;
};

// Removes a file unless another program (or this one) has it open as a
// LiveFile. True when it was removed.
bool RemoveUnlessLive(const std::filesystem::path& path);

}  // namespace trelvik
