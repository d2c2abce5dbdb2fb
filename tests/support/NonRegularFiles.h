#pragma once
// For tests that meet the tool with the special files a user may name: a
// fixture that keeps descriptors open until the test ends, and makes a Unix
// socket in the test's folder. POSIX only.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace trelvik::testing {

// Everything read from a descriptor that is there now.
inline std::string Drain(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

class WithNonRegularFiles : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
        fds_.clear();
    }

    // Open until the test ends.
    int Keep(int fd)
    {
        fds_.push_back(fd);
        return fd;
    }

    // A Unix socket bound and listening at `path` (shorter than 108 bytes).
    void MakeSocket(const std::filesystem::path& path)
    {
        const int fd = Keep(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.string().size(), sizeof address.sun_path);
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        ASSERT_EQ(::listen(fd, 1), 0);
    }

private:
    std::vector<int> fds_;
};

}  // namespace trelvik::testing
