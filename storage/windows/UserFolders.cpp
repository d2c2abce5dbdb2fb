// The user's folders on Windows: one folder under %LOCALAPPDATA% for every
// kind of file; the profile's own permissions keep it the user's.

#include <windows.h>

#include <cstdlib>
#include <ctime>
#include <string>

// windows.h names its own ReplaceFile (a macro for ReplaceFileA/W), which
// BackupStore.h declares in trelvik.
#undef ReplaceFile

#include "storage/BackupStore.h"
#include "storage/UserFolders.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

// A variable counts only when it holds an absolute path. Read from the wide
// environment: the narrow one holds the ANSI code page's rendering of a name
// such as the user's profile folder.
std::optional<fs::path> AbsoluteFromEnv(const char* name)
{
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = ::_wgetenv(wideName.c_str());
    if (value == nullptr || *value == L'\0') return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

fs::path UserBase(const char* /*xdgVariable*/, const char* /*homeRelative*/)
{
    if (auto local = AbsoluteFromEnv("LOCALAPPDATA")) return *local / "Trelvik";
    return fs::temp_directory_path() / "Trelvik";
}

bool MakePrivateDirectory(const fs::path& dir, std::error_code& error)
{
    fs::create_directories(dir, error);
    return !error;
}

std::tm LocalTime(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_s(&local, &seconds);
    return local;
}

}  // namespace trelvik
