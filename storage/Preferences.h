#pragma once
// The user's choices that the tool remembers from one run to the next, in a
// small text file of "key value" lines in ConfigDirectory():
//
//   verify-after-write yes
//
// A missing or unreadable file, or a line the tool does not know, leaves the
// defaults: nothing the user did not choose is ever switched on.

#include <filesystem>
#include <system_error>

namespace trelvik {

struct Preferences {
    bool verifyAfterWrite = false;
};

// ConfigDirectory()/settings
std::filesystem::path PreferencesFile();

Preferences LoadPreferences(const std::filesystem::path& file);
// Replaces the file whole (creating its folder); false with error set when
// it cannot be written.
bool SavePreferences(const std::filesystem::path& file, const Preferences& preferences, std::error_code& error);

}  // namespace trelvik
