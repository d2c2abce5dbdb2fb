#include "serial/linux/DeviceLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SerialTestSupport.h"

namespace trelvik {
namespace {

namespace fs = std::filesystem;
using namespace test;
using ::testing::HasSubstr;

std::string Content(pid_t pid)
{
    char text[32];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteFile(const fs::path& file, const std::string& content)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Another live process with a command name of our choice.
class OtherProcess {
public:
    explicit OtherProcess(const char* name)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_NAME, name, 0, 0, 0);
            for (;;) ::pause();
        }
    }
    ~OtherProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    pid_t Pid() const { return pid_; }
    // The name is set by the child itself; wait until it shows.
    bool WaitNamed(const std::string& name) const
    {
        for (int i = 0; i < 500; ++i) {
            std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
            std::string seen;
            std::getline(comm, seen);
            if (seen == name) return true;
            ::usleep(2000);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
};

// The id of a process that has ended.
pid_t DeadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

class DeviceLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        fs::create_directory(lockDir);
        // A stable name for the pty, as /dev/serial/by-id/... is for a USB bridge.
        fs::create_symlink(pty.SlavePath(), byId);
    }

    LockDirs Dirs() const { return {lockDir.string(), {}}; }
    fs::path LockFile() const { return lockDir / ("LCK..pts_" + std::to_string(pty.Number())); }

    PtyPair pty;
    TempDir dir;
    fs::path lockDir = dir.Path() / "lock";
    fs::path byId = dir.Path() / "usb-radio-if00-port0";
};

TEST_F(DeviceLockTest, LockFileName_IsTheResolvedNodeBelowDev)
{
    const fs::path file = dir.Path() / "plain";
    WriteFile(file, "");
    const std::string number = std::to_string(pty.Number());
    struct Case {
        std::string path;
        std::string name;
    };
    const std::vector<Case> cases = {
        {pty.SlavePath(), "LCK..pts_" + number},
        {byId.string(), "LCK..pts_" + number},
        {"/dev/../dev/pts/" + number, "LCK..pts_" + number},
        {"/dev/null", "LCK..null"},
        {file.string(), "LCK.." + fs::canonical(file).string().substr(1)},
        {(dir.Path() / "missing").string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string expected = c.name;
        for (std::size_t i = 5; i < expected.size(); ++i) {
            if (expected[i] == '/') expected[i] = '_';
        }
        EXPECT_EQ(LockFileName(c.path), expected);
    }
}

// Two holders in this process, one through the stable name and one through
// the node: one file, in the usual form, gone with the last holder.
TEST_F(DeviceLockTest, Taken_FileHoldsOurPidAndGoesWithTheLastHolder)
{
    LockAttempt first = TakeDeviceLock(byId.string(), Dirs());
    ASSERT_EQ(first.outcome, LockAttempt::Outcome::Taken);
    ASSERT_TRUE(first.lock);
    EXPECT_EQ(first.lockFile, LockFile().string());
    EXPECT_EQ(first.note, "");
    EXPECT_EQ(ReadFile(LockFile()), Content(::getpid()));

    LockAttempt second = TakeDeviceLock(pty.SlavePath(), Dirs());
    ASSERT_EQ(second.outcome, LockAttempt::Outcome::Taken);
    ASSERT_TRUE(second.lock);
    EXPECT_EQ(second.lockFile, LockFile().string());

    first.lock.reset();
    EXPECT_EQ(ReadFile(LockFile()), Content(::getpid()));
    second.lock.reset();
    EXPECT_FALSE(fs::exists(LockFile()));
    EXPECT_TRUE(fs::is_empty(lockDir)) << "temporary files left behind";
}

TEST_F(DeviceLockTest, HeldByLiveProcess_RefusedWithItsPidAndWhetherItIsTrelvik)
{
    struct Case {
        const char* name;
        bool trelvik;
    };
    for (const Case c : {Case{"trelvik", true}, Case{"minicom", false}}) {
        SCOPED_TRACE(c.name);
        OtherProcess holder(c.name);
        ASSERT_GT(holder.Pid(), 0);
        ASSERT_TRUE(holder.WaitNamed(c.name));
        WriteFile(LockFile(), Content(holder.Pid()));

        const LockAttempt attempt = TakeDeviceLock(byId.string(), Dirs());
        EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::InUse);
        EXPECT_FALSE(attempt.lock);
        EXPECT_EQ(attempt.holder, holder.Pid());
        EXPECT_EQ(attempt.holderName, c.name);
        EXPECT_EQ(attempt.holderIsTrelvik, c.trelvik);
        EXPECT_EQ(attempt.lockFile, LockFile().string());
        EXPECT_EQ(ReadFile(LockFile()), Content(holder.Pid())) << "someone else's lock was changed";
    }
}

TEST_F(DeviceLockTest, StaleLock_TakenOverAndSaidSo)
{
    const pid_t dead = DeadPid();
    const int deadBinary = static_cast<int>(dead);
    struct Case {
        const char* what;
        std::string content;
        std::string note;
    };
    const std::vector<Case> cases = {
        {"process has ended", Content(dead), "of process " + std::to_string(dead) + ", which has ended"},
        {"unpadded", std::to_string(dead) + "\n", "which has ended"},
        {"old binary form", std::string(reinterpret_cast<const char*>(&deadBinary), sizeof deadBinary), "which has ended"},
        {"empty", "", "without a valid process id"},
        {"garbage", "hello, world\n", "without a valid process id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(LockFile(), c.content);
        LockAttempt attempt = TakeDeviceLock(pty.SlavePath(), Dirs());
        EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::Taken);
        EXPECT_TRUE(attempt.lock);
        EXPECT_THAT(attempt.note, HasSubstr("took over the stale lock " + LockFile().string()));
        EXPECT_THAT(attempt.note, HasSubstr(c.note));
        EXPECT_EQ(ReadFile(LockFile()), Content(::getpid()));
        attempt.lock.reset();
        EXPECT_FALSE(fs::exists(LockFile()));
    }
}

// A lock file someone keeps flock-ed is never waited on for long: the
// window's thread would hang with it.
TEST_F(DeviceLockTest, LockFileKeptLocked_NotWaitedFor)
{
    OtherProcess live("minicom");
    struct Case {
        const char* what;
        pid_t pid;
        LockAttempt::Outcome outcome;
    };
    for (const Case& c : {Case{"live holder", live.Pid(), LockAttempt::Outcome::InUse},
                          Case{"ended holder", DeadPid(), LockAttempt::Outcome::Taken}}) {
        SCOPED_TRACE(c.what);
        WriteFile(LockFile(), Content(c.pid));
        const int held = ::open(LockFile().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        {
            Watchdog watchdog(20s, "TakeDeviceLock");
            const LockAttempt attempt = TakeDeviceLock(pty.SlavePath(), Dirs());
            EXPECT_EQ(attempt.outcome, c.outcome);
            EXPECT_FALSE(attempt.lock);
            if (c.outcome == LockAttempt::Outcome::Taken) {
                EXPECT_THAT(attempt.note, HasSubstr("is kept locked by another process"));
            }
        }
        EXPECT_EQ(ReadFile(LockFile()), Content(c.pid));
        ::close(held);
    }
}

// Another process took the lock over (it thought us gone): letting go of
// ours must not remove theirs.
TEST_F(DeviceLockTest, LockRewrittenByAnother_IsNotRemovedOnRelease)
{
    LockAttempt attempt = TakeDeviceLock(pty.SlavePath(), Dirs());
    ASSERT_TRUE(attempt.lock);
    OtherProcess other("trelvik");
    WriteFile(LockFile(), Content(other.Pid()));
    attempt.lock.reset();
    EXPECT_EQ(ReadFile(LockFile()), Content(other.Pid()));
}

TEST_F(DeviceLockTest, LockDirUnusable_FallsBackOrGoesWithoutAndSaysSo)
{
    const fs::path missing = dir.Path() / "no-such-dir";
    const fs::path fallback = dir.Path() / "runtime";
    fs::create_directory(fallback);
    const std::string name = LockFile().filename().string();

    {
        SCOPED_TRACE("fallback directory");
        LockAttempt attempt = TakeDeviceLock(byId.string(), {missing.string(), fallback.string()});
        EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::Taken);
        ASSERT_TRUE(attempt.lock);
        EXPECT_EQ(attempt.lockFile, (fallback / name).string());
        EXPECT_EQ(ReadFile(fallback / name), Content(::getpid()));
        EXPECT_THAT(attempt.note, HasSubstr("cannot create lock files in " + missing.string()));
        EXPECT_THAT(attempt.note, HasSubstr("kept in " + fallback.string() + ", where only this user's windows see it"));
    }
    EXPECT_FALSE(fs::exists(fallback / name));
    {
        SCOPED_TRACE("neither");
        LockAttempt attempt = TakeDeviceLock(byId.string(), {missing.string(), (dir.Path() / "gone").string()});
        EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::Taken);
        EXPECT_FALSE(attempt.lock);
        EXPECT_THAT(attempt.note, HasSubstr("no lock is kept on " + byId.string()));
    }
    {
        SCOPED_TRACE("a window whose lock is in the fallback directory is seen");
        OtherProcess holder("trelvik");
        WriteFile(fallback / name, Content(holder.Pid()));
        LockAttempt attempt = TakeDeviceLock(byId.string(), {lockDir.string(), fallback.string()});
        EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::InUse);
        EXPECT_EQ(attempt.holder, holder.Pid());
        EXPECT_FALSE(fs::exists(LockFile()));
    }
    if (::geteuid() != 0) {
        // Only an ordinary user meets a lock directory without write access.
        SCOPED_TRACE("read-only directory");
        const fs::path readOnly = dir.Path() / "read-only";
        fs::create_directory(readOnly);
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
        LockAttempt attempt = TakeDeviceLock(byId.string(), {readOnly.string(), {}});
        EXPECT_FALSE(attempt.lock);
        EXPECT_THAT(attempt.note, HasSubstr("cannot create lock files in " + readOnly.string() + " (Permission denied)"));
        fs::permissions(readOnly, fs::perms::owner_all);
    }
}

}  // namespace
}  // namespace trelvik
