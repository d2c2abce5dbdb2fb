// trelvik-cli and the files around it, as a separate process meets them:
// special files named as the block file or the output, another program's
// lock on the radio in the forms serial terminals write, another program's
// live transcript, and a disk that fills up. The special files are made in
// a folder of the test's own, never in the machine's /dev.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/linux/DeviceLock.h"
#include "sim/SimRadio.h"
#include "storage/Transcript.h"
#include "tests/support/CliProcess.h"
#include "tests/support/NonRegularFiles.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::Ran;
using testing::Drain;
using testing::Slurp;

// trelvik-cli with a time limit; fileSizeLimit stands in for a full disk.
Ran RunCli(std::vector<std::string> args, std::chrono::seconds limit = 30s,
           std::optional<rlim_t> fileSizeLimit = std::nullopt)
{
    return testing::RunCli(TRELVIK_CLI_PATH, std::move(args), {.fileSizeLimit = fileSizeLimit}, limit);
}

class CliFilesTest : public testing::WithNonRegularFiles {
protected:
    void SetUp() override
    {
        // Short: a socket's path must fit in 108 bytes.
        std::string pattern = (fs::temp_directory_path() / "trelvik-cf-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
    }
    void TearDown() override
    {
        radio_.Stop();
        WithNonRegularFiles::TearDown();
        if (!home_.empty()) fs::remove_all(home_);
    }

    void StartRadio() { ASSERT_TRUE(radio_.Start()); }

    std::vector<std::string> WithPort(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--port", radio_.PortPath()});
        return args;
    }

    fs::path Logs() const { return home_ / "state" / "trelvik" / "logs"; }

    fs::path home_;
    sim::SimRadio radio_;
};

TEST_F(CliFilesTest, ReadToASpecialOutput_WrittenThroughOrRefusedNeverReplaced)
{
    StartRadio();
    ASSERT_EQ(::mkfifo((home_ / "fifo").c_str(), 0600), 0);
    const int fifoReader = Keep(::open((home_ / "fifo").c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_EQ(::mkfifo((home_ / "unread-fifo").c_str(), 0600), 0);
    fs::create_directory(home_ / "folder");
    MakeSocket(home_ / "socket");
    fs::create_symlink(home_ / "nothing", home_ / "dangling");
    std::ofstream(home_ / "target.trelvik-block") << "old";
    fs::create_symlink("target.trelvik-block", home_ / "link");
    // /dev/stdout as every shell has it, here in the test's folder.
    fs::create_symlink("/proc/self/fd/1", home_ / "stdout");

    struct Case {
        const char* name;
        int status;
        const char* says;  // on standard error, for a refusal
    };
    const std::vector<Case> cases = {
        {"stdout", 0, ""},
        {"fifo", 0, ""},
        {"link", 0, ""},
        {"unread-fifo", 8, "it is a named pipe (FIFO) that nothing reads from"},
        {"folder", 8, "it is a folder, not a file"},
        {"socket", 8, "it is a socket, not a file"},
        {"dangling", 8, "it is a symbolic link to a file that does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = home_ / c.name;
        const fs::file_type before = fs::symlink_status(path).type();
        const Ran ran = RunCli(WithPort({"read", "-o", path.string()}), 20s);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        EXPECT_THAT(ran.err, HasSubstr(c.says));
        EXPECT_EQ(fs::symlink_status(path).type(), before) << "the output was replaced";
    }
    // What reached each destination that takes it.
    const Ran toPipe = RunCli(WithPort({"read", "-o", (home_ / "stdout").string()}));
    EXPECT_THAT(toPipe.out, HasSubstr("trelvik-block 1\n"));
    EXPECT_THAT(toPipe.out, HasSubstr("\ncrc32 "));
    EXPECT_THAT(Drain(fifoReader), HasSubstr("trelvik-block 1\n"));
    EXPECT_THAT(Slurp(home_ / "target.trelvik-block"), HasSubstr("trelvik-block 1\n"));
    EXPECT_FALSE(fs::exists(home_ / "nothing"));
}

TEST_F(CliFilesTest, WriteFromASpecialFile_RefusedAtOnceWithNothingSent)
{
    StartRadio();
    ASSERT_EQ(::mkfifo((home_ / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((home_ / "fed-fifo").c_str(), 0600), 0);
    Keep(::open((home_ / "fed-fifo").c_str(), O_RDONLY | O_NONBLOCK));
    const int writer = Keep(::open((home_ / "fed-fifo").c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_GT(::write(writer, "trelvik-block 1\n", 16), 0);
    fs::create_symlink(home_ / "fifo", home_ / "link-to-fifo");
    fs::create_directory(home_ / "folder");
    MakeSocket(home_ / "socket");
    fs::create_symlink(home_ / "nothing", home_ / "dangling");

    struct Case {
        const char* name;
        const char* says;
    };
    for (const Case c : {Case{"fifo", "it is a named pipe (FIFO), not a regular file"},
                         Case{"fed-fifo", "it is a named pipe (FIFO), not a regular file"},
                         Case{"link-to-fifo", "it is a named pipe (FIFO), not a regular file"},
                         Case{"folder", "Is a directory"}, Case{"socket", "it is a socket, not a file"},
                         Case{"dangling", "it is a symbolic link to a file that does not exist"}}) {
        SCOPED_TRACE(c.name);
        radio_.ClearFrames();
        const Ran ran = RunCli(WithPort({"write", (home_ / c.name).string()}), 10s);
        EXPECT_EQ(ran.status, 7) << "(-1: it hung)\n" << ran.err;
        EXPECT_LT(ran.took, 5s);
        EXPECT_THAT(ran.err, HasSubstr("Cannot read " + (home_ / c.name).string() + ": " + c.says));
        EXPECT_TRUE(radio_.Frames().empty());
    }
}

// A window's transcript, still written, is left alone by the pruning of a
// command-line run, however old it looks. The window here is a process that
// holds a transcript, as the window does.
TEST_F(CliFilesTest, TranscriptOfARunningProgram_SurvivesThePruning)
{
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t window = ::fork();  // before the radio's threads start
    if (window == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        Transcript transcript(Logs(), nullptr);
        const std::string path = transcript.Path().string() + "\n";
        if (::write(ready[1], path.data(), path.size()) < 0) ::_exit(2);
        ::close(ready[1]);
        char byte;
        while (::read(release[0], &byte, 1) > 0) {
        }
        transcript.Line("note", "the window is still writing");
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    std::string live = Drain(ready[0]);
    ::close(ready[0]);
    ASSERT_FALSE(live.empty());
    live.pop_back();
    fs::last_write_time(live, fs::last_write_time(live) - std::chrono::hours(24 * 365));
    for (int i = 0; i < 60; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "2020-01-01_0000%02d.log", i);
        std::ofstream(Logs() / name) << "old\n";
    }
    StartRadio();

    const Ran ping = RunCli(WithPort({"ping"}));
    EXPECT_EQ(ping.status, 0) << ping.err;
    EXPECT_TRUE(fs::exists(live)) << "the running program's transcript was pruned";
    ::close(release[1]);
    int status = 0;
    ::waitpid(window, &status, 0);
    EXPECT_THAT(Slurp(live), HasSubstr("the window is still writing"));
    std::size_t logs = 0;
    for (const auto& entry : fs::directory_iterator(Logs())) logs += entry.path().extension() == ".log";
    EXPECT_EQ(logs, kMaxTranscripts + 1);
}

// A disk that fills up (a file size limit here) loses the transcript: said
// once on standard error; the radio's outcome stands.
TEST_F(CliFilesTest, TranscriptLostToAFullDisk_SaidOnceOnStandardError)
{
    StartRadio();
    const Ran ping = RunCli(WithPort({"ping"}), 30s, 120);
    EXPECT_EQ(ping.status, 0) << ping.err;
    EXPECT_THAT(ping.err, HasSubstr("A radio answers on"));
    const std::string said = "trelvik-cli: The session's transcript ";
    const auto first = ping.err.find(said);
    ASSERT_NE(first, std::string::npos) << ping.err;
    EXPECT_EQ(ping.err.find(said, first + 1), std::string::npos) << "said more than once:\n" << ping.err;
    EXPECT_THAT(ping.err, HasSubstr(std::make_error_code(std::errc::file_too_large).message()));

    const Ran roomy = RunCli(WithPort({"ping"}));
    EXPECT_THAT(roomy.err, Not(HasSubstr(said)));
}

// Serial terminals write their locks in other forms than this program:
// the holder is read from each, and a lock that cannot be read is held.
TEST_F(CliFilesTest, RadioLockedInAnotherForm_LeftAloneWhileItsOwnerLives)
{
    StartRadio();
    const LockDirs dirs = SystemLockDirs();
    const fs::path file = fs::path(dirs.primary) / LockFileName(radio_.PortPath());
    {
        std::ofstream probe(file);
        if (!probe) GTEST_SKIP() << "cannot write lock files in " << dirs.primary;
    }
    const pid_t owner = ::fork();
    if (owner == 0) {
        for (;;) ::pause();
    }
    char pidText[16];
    std::snprintf(pidText, sizeof pidText, "%10d", static_cast<int>(owner));
    struct Case {
        const char* what;
        std::string content;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"pid name user", std::string(pidText) + " minicom tech\n", "process id "},
        {"unreadable", "not a process id\n", "taken as held"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file, std::ios::trunc) << c.content;
        const Ran ping = RunCli(WithPort({"ping"}));
        EXPECT_EQ(ping.status, 9) << ping.err;
        EXPECT_THAT(ping.err, HasSubstr(c.says));
        EXPECT_EQ(Slurp(file), c.content) << "the lock was changed";
    }
    ::kill(owner, SIGKILL);
    ::waitpid(owner, nullptr, 0);
    std::error_code ignored;
    fs::remove(file, ignored);
    EXPECT_TRUE(radio_.Frames().empty());
}

}  // namespace
}  // namespace trelvik
