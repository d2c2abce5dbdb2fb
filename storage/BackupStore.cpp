/*
 * Builds the folder paths, file names and texts of what the program stores, and leaves the
 * low-level file work to helpers. A save fills a BlockFile from the block, the port and one time
 * point, formats it, and passes the text to WriteNewFile, which writes a temporary file, links it
 * under a free name and syncs the folder. LoadBlockFile goes the opposite way, reading a file of
 * limited size and then parsing it. Failures travel back in the caller's error code.
 */
#include "storage/BackupStore.h"

#include "version/Version.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "storage/FileAccess.h"
#include "storage/UserFolders.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

// The temporary file has to sit in the destination folder itself, since a hard link cannot cross
// file systems.
fs::path TemporaryInFolder(const fs::path& dir)
{
    // One generator per thread, seeded on first use, so concurrent saves need no lock.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char name[40];
    std::snprintf(name, sizeof name, ".tmp-%016llx", static_cast<unsigned long long>(random()));
    return dir / name;
}

}  // namespace

fs::path BackupDirectory()
{
    return UserBase("XDG_DATA_HOME", ".local/share") / "backups";
}

fs::path ReportDirectory()
{
    return UserBase("XDG_DATA_HOME", ".local/share") / "reports";
}

fs::path TranscriptDirectory()
{
    return UserBase("XDG_STATE_HOME", ".local/state") / "logs";
}

fs::path ConfigDirectory()
{
    return UserBase("XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> WriteNewFile(const fs::path& dir, const std::string& stem, const std::string& suffix,
                                     const std::string& text, std::error_code& error)
{
    // The check after the loop reads error to tell used-up names from a failed link, so it must
    // start out empty.
    error.clear();
    if (!MakePrivateDirectory(dir, error)) return std::nullopt;
    const fs::path temporary = TemporaryInFolder(dir);
    if (!WriteNewFlushed(temporary, text, error)) {
        // Removal reports into its own code, so the reason the write failed still reaches the
        // caller.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::nullopt;
    }
    // A hard link fails when the name exists, so no file is ever replaced,
    // even by another copy of the tool saving in the same second.
    for (int n = 1; n < 1000; ++n) {
        // The first try has no number: "x.txt", then "x-2.txt", "x-3.txt" and so on up to
        // "x-999.txt".
        const std::string name = n == 1 ? stem + suffix : stem + "-" + std::to_string(n) + suffix;
        const fs::path target = dir / name;
        std::error_code linkError;
        fs::create_hard_link(temporary, target, linkError);
        if (!linkError) {
            std::error_code ignored;
            // Drops one of two names for the same content; the target keeps the data.
            fs::remove(temporary, ignored);
            // The new name reaches the disk before anyone relies on it (a
            // write that follows a backup of the block it replaces).
            if (!SyncFolder(dir, error)) return std::nullopt;
            return target;
        }
        // Only a taken name is worth another try; other failures would not be cured by a new
        // number.
        if (linkError != std::errc::file_exists) {
            error = linkError;
            break;
        }
    }
    // Still empty here means that all 999 names were taken.
    if (!error) error = std::make_error_code(std::errc::file_exists);
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return std::nullopt;
}

bool ReplaceFile(const fs::path& target, const std::string& text, std::error_code& error)
{
    return WriteDestination(target, text, error);
}

std::optional<std::string> ReadSmallFile(const fs::path& path, std::size_t maxBytes, std::error_code& error)
{
    return ReadRegularFile(path, maxBytes, error);
}

std::string BackupStem(std::chrono::system_clock::time_point when)
{
    const std::tm local = LocalTime(when);
    char stem[32];
    std::strftime(stem, sizeof stem, "%Y-%m-%d_%H%M%S", &local);
    return stem;
}

std::string IsoLocalTime(std::chrono::system_clock::time_point when)
{
    const std::tm local = LocalTime(when);
    // The remainder keeps the sign of the count, so a time before 1970 can leave a negative value:
    // -250 becomes 750 when 1000 is added below.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03d%s", date, static_cast<int>(millis < 0 ? millis + 1000 : millis), zone);
    return text;
}

std::optional<fs::path> SaveBackup(const TuningBlock& block, const std::string& port,
                                   std::chrono::system_clock::time_point when, std::error_code& error)
{
    return SaveBackup(BackupDirectory(), block, port, when, error);
}

std::optional<fs::path> SaveBackup(const fs::path& dir, const TuningBlock& block, const std::string& port,
                                   std::chrono::system_clock::time_point when, std::error_code& error)
{
    BlockFile file;
    file.block = block;
    file.time = IsoLocalTime(when);
    file.port = port;
    file.version = TRELVIK_VERSION;
    // The file name and the time line inside come from the same time point, so they cannot
    // disagree.
    return WriteNewFile(dir, BackupStem(when), kBlockFileSuffix, FormatBlockFile(file), error);
}

std::optional<fs::path> SaveBackup(const fs::path& dir, const std::string& name, const TuningBlock& block,
                                   const std::string& port, std::chrono::system_clock::time_point when,
                                   std::error_code& error)
{
    BlockFile file;
    file.block = block;
    file.time = IsoLocalTime(when);
    file.port = port;
    file.version = TRELVIK_VERSION;
    return WriteNewFile(dir, name + "_" + BackupStem(when), kBlockFileSuffix, FormatBlockFile(file), error);
}

fs::path PathFromUtf8(const std::string& text)
{
    // The char8_t elements tell std::filesystem that the text is UTF-8; the bytes themselves are
    // copied unchanged.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string Utf8FromPath(const fs::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::optional<BlockFileResult> LoadBlockFile(const fs::path& path, std::error_code& error)
{
    const auto text = ReadSmallFile(path, kMaxBlockFileSize, error);
    if (!text) {
        // Too large a file becomes a verdict on the file instead of a failed read, so error is
        // cleared and a result returned.
        if (error != std::errc::file_too_large) return std::nullopt;
        error.clear();
        BlockFileResult tooLarge;
        tooLarge.error = BlockFileError::TooLarge;
        return tooLarge;
    }
    return ParseBlockFile(*text);
}

}  // namespace trelvik
