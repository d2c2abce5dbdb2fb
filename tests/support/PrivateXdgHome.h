#pragma once
// Points the XDG data, state and config folders of this process (and of the
// programs it starts) at a fresh temporary folder while it lives, so a test
// never writes backups, transcripts or preferences into the user's home.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace trelvik::testing {

class PrivateXdgHome {
public:
    PrivateXdgHome()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "trelvik-xdg-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
        Set("XDG_DATA_HOME", "data");
        Set("XDG_STATE_HOME", "state");
        Set("XDG_CONFIG_HOME", "config");
    }
    ~PrivateXdgHome()
    {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    PrivateXdgHome(const PrivateXdgHome&) = delete;
    PrivateXdgHome& operator=(const PrivateXdgHome&) = delete;

    const std::filesystem::path& Root() const { return root_; }

private:
    void Set(const char* name, const char* sub)
    {
        // Without a folder of its own, the variable points nowhere usable
        // rather than at the home.
        const std::filesystem::path path = root_.empty() ? std::filesystem::path("/nonexistent/trelvik-test") : root_ / sub;
        ::setenv(name, path.c_str(), 1);
    }

    std::filesystem::path root_;
};

}  // namespace trelvik::testing
