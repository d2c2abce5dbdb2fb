#pragma once
// Where the tool keeps what it writes on the user's machine, and how it
// writes it: the backups of every block read and the session transcripts.
//
//   backups      $XDG_DATA_HOME/trelvik/backups   (~/.local/share/trelvik/backups)
//   reports      $XDG_DATA_HOME/trelvik/reports   (auto-tune reports, beside the backups they name)
//   transcripts  $XDG_STATE_HOME/trelvik/logs     (~/.local/state/trelvik/logs)
//   preferences  $XDG_CONFIG_HOME/trelvik         (~/.config/trelvik)
//
// On Windows they all live under %LOCALAPPDATA%\Trelvik. A relative XDG variable
// is ignored, as the XDG rules ask.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "model/BlockFile.h"

namespace trelvik {

std::filesystem::path BackupDirectory();
std::filesystem::path ReportDirectory();
std::filesystem::path TranscriptDirectory();
std::filesystem::path ConfigDirectory();

// Creates dir and its parents, dir itself readable by its owner alone.
bool MakePrivateDirectory(const std::filesystem::path& dir, std::error_code& error);

// Writes text as a new file in dir whose name starts with stem and ends with
// suffix: stem + suffix, or stem-2 + suffix, -3, ... when that name is taken.
// The content is complete on disk before the name appears (a temporary file
// is written, flushed and then linked under the final name, which fails rather
// than replace an existing file), so a crash leaves either no file or the
// whole file, and never touches another. Creates dir (mode 0700) if needed.
// Returns the path written, or nullopt with error set.
std::optional<std::filesystem::path> WriteNewFile(const std::filesystem::path& dir, const std::string& stem,
                                                  const std::string& suffix, const std::string& text,
                                                  std::error_code& error);

// Writes text to a destination the user named ("Save block as…", the
// command line's -o, the settings file): a regular file is replaced
// atomically (temporary file, flush, rename), a pipe or a character device
// written through, anything else refused (storage/FileAccess.h has the rules).
bool ReplaceFile(const std::filesystem::path& target, const std::string& text, std::error_code& error);

// Reads a whole regular file of at most maxBytes; a larger file, anything but
// a regular file (never opened so that it could block), or one that cannot
// be read, gives nullopt with error set (std::errc::file_too_large for the
// first).
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path, std::size_t maxBytes,
                                         std::error_code& error);

// "2026-12-17_051233" in local time: the stem of a backup's file name.
std::string BackupStem(std::chrono::system_clock::time_point when);
// "2026-12-17T05:12:33.123+0100" in local time: the time line of a block file.
std::string IsoLocalTime(std::chrono::system_clock::time_point when);

// The local calendar time of `when`, on every platform.
std::tm LocalTime(std::chrono::system_clock::time_point when);

// Saves a block read from port as a new backup file (in BackupDirectory(),
// or in dir). Returns its path.
std::optional<std::filesystem::path> SaveBackup(const TuningBlock& block, const std::string& port,
                                                std::chrono::system_clock::time_point when,
                                                std::error_code& error);
std::optional<std::filesystem::path> SaveBackup(const std::filesystem::path& dir, const TuningBlock& block,
                                                const std::string& port, std::chrono::system_clock::time_point when,
                                                std::error_code& error);

// The same, named "<name>_<stem>" (a radio's serial before the time).
std::optional<std::filesystem::path> SaveBackup(const std::filesystem::path& dir, const std::string& name,
                                                const TuningBlock& block, const std::string& port,
                                                std::chrono::system_clock::time_point when, std::error_code& error);

// Reads a block file (at most kMaxBlockFileSize bytes) and checks it. No
// result when the file cannot be read (error says why); a larger file gives
// BlockFileError::TooLarge, unread.
std::optional<BlockFileResult> LoadBlockFile(const std::filesystem::path& path, std::error_code& error);

// Paths cross the window's logic, its views and its texts as UTF-8. These turn
// such text into a path and back on every platform: on Windows a path made
// from narrow text would read it in another encoding, and a folder such as
// C:\Users\José would not be found.
std::filesystem::path PathFromUtf8(const std::string& text);
std::string Utf8FromPath(const std::filesystem::path& path);

inline constexpr const char* kBlockFileSuffix = ".trelvik-block";

}  // namespace trelvik
