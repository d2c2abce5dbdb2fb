// The user's folders on Linux: the XDG base directories, private to the user.

#include <cstdlib>
#include <ctime>

#include "storage/BackupStore.h"
#include "storage/UserFolders.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

// An XDG variable counts only when it holds an absolute path.
std::optional<fs::path> AbsoluteFromEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

fs::path UserBase(const char* xdgVariable, const char* homeRelative)
{
    if (auto xdg = AbsoluteFromEnv(xdgVariable)) return *xdg / "trelvik";
    if (auto home = AbsoluteFromEnv("HOME")) return *home / homeRelative / "trelvik";
    return fs::temp_directory_path() / "trelvik";
}

bool MakePrivateDirectory(const fs::path& dir, std::error_code& error)
{
    fs::create_directories(dir, error);
    if (error) return false;
    // Calibration data of the user's radios is nobody else's business.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) error.clear();  // a directory the user does not own stays as it is
    return true;
}

std::tm LocalTime(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

}  // namespace trelvik
