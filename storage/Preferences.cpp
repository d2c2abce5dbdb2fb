/*
 * Turns the settings text into a Preferences and back. Loading hands back the defaults when
 * nothing can be read and reports no error; saving rebuilds the whole text and passes any error
 * on.
 */
#include "storage/Preferences.h"

#include <sstream>
#include <string>

#include "storage/BackupStore.h"

namespace fs = std::filesystem;

namespace trelvik {

namespace {
constexpr std::size_t kMaxPreferencesSize = 4096;
constexpr const char* kVerifyKey = "verify-after-write";
}  // namespace

fs::path PreferencesFile()
{
    return ConfigDirectory() / "settings";
}

Preferences LoadPreferences(const fs::path& file)
{
    Preferences preferences;
    std::error_code error;
    const auto text = ReadSmallFile(file, kMaxPreferencesSize, error);
    if (!text) return preferences;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string key;
        std::string value;
        words >> key >> value;
        // Only the exact word "yes" switches it on; "Yes", "1" or no value gives false, and the
        // last line with this key wins.
        if (key == kVerifyKey) preferences.verifyAfterWrite = value == "yes";
    }
    return preferences;
}

bool SavePreferences(const fs::path& file, const Preferences& preferences, std::error_code& error)
{
    error.clear();
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), error);
        if (error) return false;
    }
    // Built from the struct alone, so lines that LoadPreferences skipped are lost on saving.
    std::string text = std::string(kVerifyKey) + (preferences.verifyAfterWrite ? " yes\n" : " no\n");
    return ReplaceFile(file, text, error);
}

}  // namespace trelvik
