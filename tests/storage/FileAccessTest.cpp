// The files a user names, as a source and as a destination, of every kind a
// folder can hold: only a regular file is read; a destination is replaced
// only when it is a regular file, written through when it is a pipe or a
// character device, and otherwise refused, left as it was. Nothing blocks.
// The kinds are made in a temporary folder; the device nodes only as root
// (mknod), never in the machine's /dev.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "storage/BackupStore.h"
#include "storage/FileAccess.h"
#include "tests/support/NonRegularFiles.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Drain;

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FileAccessTest : public testing::WithNonRegularFiles {
protected:
    void SetUp() override
    {
        // Short: a socket's path must fit in 108 bytes.
        std::string pattern = (fs::temp_directory_path() / "trelvik-files-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override
    {
        WithNonRegularFiles::TearDown();
        if (!root_.empty()) fs::remove_all(root_);
    }

    // A device node in the test's folder: root only, and only where the
    // folder's file system lets device nodes be opened.
    bool MakeDevice(const fs::path& path, mode_t kind, unsigned major, unsigned minor)
    {
        if (::geteuid() != 0) return false;
        if (::mknod(path.c_str(), kind | 0666, makedev(major, minor)) != 0) return false;
        if (S_ISCHR(kind)) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return false;  // a nodev mount
            ::close(fd);
        }
        return true;
    }

    fs::path root_;
};

TEST_F(FileAccessTest, Sources_OnlyARegularFileIsReadAndNothingBlocks)
{
    std::ofstream(root_ / "block") << "the text";
    fs::create_symlink(root_ / "block", root_ / "link-to-block");
    fs::create_directory(root_ / "folder");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink(root_ / "fifo", root_ / "link-to-fifo");
    ASSERT_EQ(::mkfifo((root_ / "fifo-with-writer").c_str(), 0600), 0);
    const int reader = Keep(::open((root_ / "fifo-with-writer").c_str(), O_RDONLY | O_NONBLOCK));
    Keep(::open((root_ / "fifo-with-writer").c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_GE(reader, 0);
    MakeSocket(root_ / "socket");
    fs::create_symlink(root_ / "nothing", root_ / "dangling");

    struct Case {
        const char* name;
        std::error_code error;  // none: read
    };
    std::vector<Case> cases = {
        {"block", {}},
        {"link-to-block", {}},
        {"folder", std::make_error_code(std::errc::is_a_directory)},
        {"fifo", MakeError(FileRefusal::Fifo)},
        {"link-to-fifo", MakeError(FileRefusal::Fifo)},
        {"fifo-with-writer", MakeError(FileRefusal::Fifo)},
        {"socket", MakeError(FileRefusal::Socket)},
        {"dangling", MakeError(FileRefusal::DanglingLink)},
        {"missing", std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    if (MakeDevice(root_ / "null", S_IFCHR, 1, 3)) cases.push_back({"null", MakeError(FileRefusal::CharacterDevice)});
    if (MakeDevice(root_ / "zero", S_IFCHR, 1, 5)) cases.push_back({"zero", MakeError(FileRefusal::CharacterDevice)});
    if (MakeDevice(root_ / "disk", S_IFBLK, 7, 0)) cases.push_back({"disk", MakeError(FileRefusal::BlockDevice)});
    if (::geteuid() != 0) std::cout << "device nodes left out: they need root\n";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        const auto start = Clock::now();
        const auto text = ReadSmallFile(root_ / c.name, 100, error);
        EXPECT_LT(Clock::now() - start, 1s);
        EXPECT_EQ(error, c.error) << error.message();
        EXPECT_EQ(text.has_value(), !c.error);
        if (text) {
            EXPECT_EQ(*text, "the text");
        }
    }
    // What the refusal says names the kind.
    EXPECT_EQ(MakeError(FileRefusal::Fifo).message(), "it is a named pipe (FIFO), not a regular file");
}

TEST_F(FileAccessTest, Destinations_ReplacedOnlyWhenRegularWrittenThroughPipesAndDevicesElseRefused)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC), 0);
    const int pipeReader = Keep(pipeEnds[0]);
    Keep(pipeEnds[1]);
    // /dev/stdout as a shell leaves it: a link through /proc to a pipe.
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipeEnds[1]), root_ / "stdout-to-pipe");
    // ... or to a file it was redirected to, which the shell holds open.
    std::ofstream(root_ / "redirected") << "old text that is longer";
    const int redirected = Keep(::open((root_ / "redirected").c_str(), O_WRONLY | O_CLOEXEC));
    fs::create_symlink("/proc/self/fd/" + std::to_string(redirected), root_ / "stdout-to-file");

    std::ofstream(root_ / "existing") << "old";
    fs::permissions(root_ / "existing", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::ofstream(root_ / "target") << "old";
    fs::create_symlink("target", root_ / "link");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    const int fifoReader = Keep(::open((root_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_EQ(::mkfifo((root_ / "fifo-unread").c_str(), 0600), 0);
    fs::create_directory(root_ / "folder");
    MakeSocket(root_ / "socket");
    fs::create_symlink(root_ / "nothing", root_ / "dangling");

    struct Case {
        const char* name;
        std::error_code error;             // none: written
        std::function<std::string()> got;  // what reached the destination
    };
    const std::string text = "trelvik-block 1\n";
    std::vector<Case> cases = {
        {"new", {}, [&] { return Slurp(root_ / "new"); }},
        {"existing", {}, [&] { return Slurp(root_ / "existing"); }},
        {"link", {}, [&] { return Slurp(root_ / "target"); }},
        {"fifo", {}, [&] { return Drain(fifoReader); }},
        {"stdout-to-pipe", {}, [&] { return Drain(pipeReader); }},
        {"stdout-to-file", {}, [&] { return Slurp(root_ / "redirected"); }},
        {"fifo-unread", MakeError(FileRefusal::NoReader), {}},
        {"folder", MakeError(FileRefusal::Directory), {}},
        {"socket", MakeError(FileRefusal::Socket), {}},
        {"dangling", MakeError(FileRefusal::DanglingLink), {}},
    };
    if (MakeDevice(root_ / "null", S_IFCHR, 1, 3)) cases.push_back({"null", {}, {}});
    if (MakeDevice(root_ / "full", S_IFCHR, 1, 7)) {
        cases.push_back({"full", std::make_error_code(std::errc::no_space_on_device), {}});
    }
    if (MakeDevice(root_ / "disk", S_IFBLK, 7, 0)) cases.push_back({"disk", MakeError(FileRefusal::BlockDevice), {}});

    struct stat redirectedBefore {};
    ASSERT_EQ(::stat((root_ / "redirected").c_str(), &redirectedBefore), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = root_ / c.name;
        const fs::file_type kindBefore = fs::symlink_status(path).type();
        std::error_code error;
        const auto start = Clock::now();
        EXPECT_EQ(ReplaceFile(path, text, error), !c.error);
        EXPECT_LT(Clock::now() - start, 1s);
        EXPECT_EQ(error, c.error) << error.message();
        if (c.got) {
            EXPECT_EQ(c.got(), text);
        }
        if (std::string(c.name) != "new") {
            EXPECT_EQ(fs::symlink_status(path).type(), kindBefore) << "the destination was replaced";
        }
    }
    EXPECT_FALSE(fs::exists(root_ / "nothing")) << "a dangling link's target was made";
    // A replaced file keeps its mode; a file written in place its identity.
    EXPECT_EQ(fs::status(root_ / "existing").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    struct stat redirectedAfter {};
    ASSERT_EQ(::stat((root_ / "redirected").c_str(), &redirectedAfter), 0);
    EXPECT_EQ(redirectedAfter.st_ino, redirectedBefore.st_ino);
    // No temporary file is left anywhere.
    for (const auto& entry : fs::directory_iterator(root_)) {
        EXPECT_NE(entry.path().filename().string().rfind(".tmp-", 0), 0u) << entry.path();
    }
}

// A log (readings over time) goes where a destination goes, refused where
// one is refused; a file there before holds the header alone as soon as the
// log is open, then each row as it is appended, and nothing else.
TEST_F(FileAccessTest, Logs_TakeDestinationsAsAWriteDoesAndGrowARowAtATime)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC), 0);
    const int pipeReader = Keep(pipeEnds[0]);
    Keep(pipeEnds[1]);
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipeEnds[1]), root_ / "stdout-to-pipe");
    std::ofstream(root_ / "redirected") << "old text that is longer than the log";
    const int redirected = Keep(::open((root_ / "redirected").c_str(), O_WRONLY | O_CLOEXEC));
    fs::create_symlink("/proc/self/fd/" + std::to_string(redirected), root_ / "stdout-to-file");
    std::ofstream(root_ / "existing") << "an older log, longer than the new one";
    fs::permissions(root_ / "existing", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::ofstream(root_ / "target") << "old";
    fs::create_symlink("target", root_ / "link");
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
    const int fifoReader = Keep(::open((root_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_EQ(::mkfifo((root_ / "fifo-unread").c_str(), 0600), 0);
    fs::create_directory(root_ / "folder");
    fs::create_symlink(root_ / "nothing", root_ / "dangling");

    struct Case {
        const char* name;
        std::error_code error;
        std::function<std::string()> got;
        bool file = false;  // read back between the rows
    };
    const std::vector<Case> cases = {
        {"new", {}, [&] { return Slurp(root_ / "new"); }, true},
        {"existing", {}, [&] { return Slurp(root_ / "existing"); }, true},
        {"link", {}, [&] { return Slurp(root_ / "target"); }, true},
        {"stdout-to-file", {}, [&] { return Slurp(root_ / "redirected"); }, true},
        {"fifo", {}, [&] { return Drain(fifoReader); }},
        {"stdout-to-pipe", {}, [&] { return Drain(pipeReader); }},
        {"fifo-unread", MakeError(FileRefusal::NoReader), {}},
        {"folder", MakeError(FileRefusal::Directory), {}},
        {"dangling", MakeError(FileRefusal::DanglingLink), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error;
        std::unique_ptr<LogDestination> log = LogDestination::Open(root_ / c.name, "header\r\n", error);
        EXPECT_EQ(log != nullptr, !c.error);
        EXPECT_EQ(error, c.error) << error.message();
        if (!log) continue;
        if (c.file) {
            EXPECT_EQ(c.got(), "header\r\n");
        }
        ASSERT_TRUE(log->Append("row 1\r\n", error)) << error.message();
        if (c.file) {
            EXPECT_EQ(c.got(), "header\r\nrow 1\r\n") << "a row is in the file once appended";
        }
        ASSERT_TRUE(log->Append("row 2\r\n", error)) << error.message();
        EXPECT_TRUE(log->Finish(error)) << error.message();
        log.reset();
        EXPECT_EQ(c.got(), "header\r\nrow 1\r\nrow 2\r\n");
    }
    EXPECT_TRUE(fs::is_symlink(root_ / "link"));
    EXPECT_EQ(fs::status(root_ / "existing").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    for (const auto& entry : fs::directory_iterator(root_)) {
        EXPECT_NE(entry.path().filename().string().rfind(".tmp-", 0), 0u) << entry.path();
    }
}

// A disk that fills up while a file is replaced: the old file stays whole.
// The file size limit stands in for the full disk (EFBIG in place of
// ENOSPC), in a child process so nothing else meets it.
TEST_F(FileAccessTest, DestinationOnAFullDisk_FailsAndLeavesTheOldFileWhole)
{
    const fs::path target = root_ / "saved.trelvik-block";
    std::ofstream(target) << "old";
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8, 8};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::error_code error;
        const bool written = ReplaceFile(target, std::string(100, 'x'), error);
        ::_exit(!written && error == std::errc::file_too_large ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail as the disk did";
    EXPECT_EQ(Slurp(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1) << "a temporary file was left";
}

}  // namespace
}  // namespace trelvik
