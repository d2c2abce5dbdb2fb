/*
 * Flushes a file and then its folder with fsync, as on Linux a new or renamed entry is only
 * durable once the folder is synced too.
 */
#include "cli/DiskSync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace trelvik::cli {
namespace {

bool Sync(const std::filesystem::path& path, int flags, std::error_code& error)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    // Taken before close, which may change errno.
    if (!synced) error = std::error_code(errno, std::generic_category());
    ::close(fd);
    return synced;
}

}  // namespace

bool SyncToDisk(const std::filesystem::path& file, std::error_code& error)
{
    error.clear();
    // A bare name such as "a.json" has no parent, so the current folder is used.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    return Sync(file, O_RDONLY, error) && Sync(folder, O_RDONLY | O_DIRECTORY, error);
}

}  // namespace trelvik::cli
