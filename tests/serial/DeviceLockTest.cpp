/*
 * Runs TakeDeviceLock against real files, real processes and a pseudo-terminal. The fixture makes
 * a lock directory and a symlink to the terminal's slave node in a temporary directory; a test
 * then usually plants a lock file, asks for the lock with explicit directories, and compares the
 * outcome, the note and the bytes left on disk. Holders are forked children, alive or already
 * reaped, because the outcome depends on whether the process id in the file is running. A lock is
 * given up by resetting the attempt's lock or through ReleaseAllDeviceLocks, and the file is then
 * looked at again.
 */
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
#include <functional>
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

// The exact bytes expected in a lock file: the process id right-aligned in ten columns, then a
// newline. For 4242 that is six blanks, the four digits and the newline, 11 bytes in all. Tests
// that need the digits without the newline cut it with substr(0, 10).
std::string Content(pid_t pid)
{
    char text[32];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// Gives an empty string for a file that cannot be opened, just as for an empty one. Tests that
// expect the file to be gone therefore ask fs::exists instead of comparing the content.
std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Truncates and rewrites in place, so an existing file keeps its inode and only its content
// changes. The temporary stream is closed at the end of the statement, so the bytes are in the
// file before the next call looks at it.
void WriteFile(const fs::path& file, const std::string& content)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// Another live process with a command name of our choice.
class OtherProcess {
public:
    // Forks the test program itself. The child never leaves this constructor, so it runs no test
    // code and no destructors; it stays alive until the parent kills it. If the fork fails, Pid()
    // is -1, which is why tests check it before relying on the holder.
    explicit OtherProcess(const char* name)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_NAME, name, 0, 0, 0);
            // pause() returns after a handled signal, so the loop puts the child back to sleep.
            for (;;) ::pause();
        }
    }
    ~OtherProcess()
    {
        // The check matters: kill() with -1 would signal every process this user may signal. The
        // wait after the kill reaps the child; until then it would remain as a zombie whose
        // process id still exists.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and reap the same process id twice, and by the second time the number
    // could belong to an unrelated process.
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    pid_t Pid() const { return pid_; }
    // The name is set by the child itself; wait until it shows.
    bool WaitNamed(const std::string& name) const
    {
        // At most 500 tries with 2 ms between them, so about one second before giving up.
        for (int i = 0; i < 500; ++i) {
            // Opened anew on each try to get the current name. Until the child has renamed itself,
            // this shows the name inherited from the test program. The kernel keeps 15 characters
            // at most, so a longer name would never match.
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
    // The child leaves with _exit, so it neither runs the exit handlers nor flushes the stream
    // buffers copied from the parent. Waiting for it frees the process id; a zombie would still
    // count as existing. The tests rely on the number not being handed out again at once.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Each test gets its own instance, and with it its own terminal and directories, so lock files
// cannot leak from one test into the next.
class DeviceLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // terminal's path and number without checking again.
        ASSERT_TRUE(pty.Ok());
        fs::create_directory(lockDir);
        // A stable name for the pty, as /dev/serial/by-id/... is for a USB bridge.
        fs::create_symlink(pty.SlavePath(), byId);
    }

    // The second entry is the fallback directory. Leaving it empty confines a test to lockDir;
    // tests about the fallback build their own pair.
    LockDirs Dirs() const { return {lockDir.string(), {}}; }
    // For terminal number 7 the node is /dev/pts/7 and the file is LCK..pts_7: the part below
    // /dev, with the slash turned into an underscore.
    fs::path LockFile() const { return lockDir / ("LCK..pts_" + std::to_string(pty.Number())); }

    PtyPair pty;
    // Must stay above lockDir and byId: members are initialised in order of declaration, and both
    // take their path from this one.
    TempDir dir;
    fs::path lockDir = dir.Path() / "lock";
    fs::path byId = dir.Path() / "usb-radio-if00-port0";
};

// Different spellings of one device have to give one name, or two programs could each hold a lock
// on the same line. A path outside /dev keeps all its directories in the name, and a path that
// does not exist gives an empty name.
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
        // Starts behind the five characters of "LCK..". The table spells names with slashes, so
        // "LCK..tmp/x/plain" becomes "LCK..tmp_x_plain" here. An empty expected name skips the
        // loop.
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

    // The file already holds our own process id at this point. That must count as a lock to share,
    // not as one in use by somebody else.
    LockAttempt second = TakeDeviceLock(pty.SlavePath(), Dirs());
    ASSERT_EQ(second.outcome, LockAttempt::Outcome::Taken);
    ASSERT_TRUE(second.lock);
    EXPECT_EQ(second.lockFile, LockFile().string());

    // Dropping one of two holders must leave the file in place, otherwise the port still open
    // through the second would lose its protection.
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
    // The two rounds differ only in the command name, so holderIsTrelvik must follow from it. The
    // file left by the first round names a process that has ended by then, and the second round
    // overwrites it.
    for (const Case c : {Case{"trelvik", true}, Case{"minicom", false}}) {
        SCOPED_TRACE(c.name);
        OtherProcess holder(c.name);
        ASSERT_GT(holder.Pid(), 0);
        // Without this wait the attempt could still see the test program's name and report the
        // wrong holder.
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
    // The binary form is the raw bytes of an int in the machine's own order. On a little-endian
    // machine 4242 is 0x1092 and is stored as 92 10 00 00.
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
        {"pid name user", Content(dead).substr(0, 10) + " minicom tech\n", "which has ended"},
        {"emptied long ago", "", "left empty by its owner"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(LockFile(), c.content);
        // Age decides what an empty file means. A fresh one may be about to be filled and counts
        // as held, as the test of unreadable locks shows; one that has been empty for a minute is
        // stale. Without the older time this case would be refused.
        if (c.content.empty()) {
            // An owner that let go but could not remove it, a minute ago.
            const auto minuteAgo = fs::last_write_time(LockFile()) - std::chrono::minutes(1);
            fs::last_write_time(LockFile(), minuteAgo);
        }
        LockAttempt attempt = TakeDeviceLock(pty.SlavePath(), Dirs());
        EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::Taken);
        EXPECT_TRUE(attempt.lock);
        // A takeover is never silent: the note names the file and the reason, while the outcome is
        // the same Taken as for a free port.
        EXPECT_THAT(attempt.note, HasSubstr("took over the stale lock " + LockFile().string()));
        EXPECT_THAT(attempt.note, HasSubstr(c.note));
        // Whatever form the old lock had, the new content is the ten-column form with our process
        // id.
        EXPECT_EQ(ReadFile(LockFile()), Content(::getpid()));
        attempt.lock.reset();
        EXPECT_FALSE(fs::exists(LockFile()));
    }
}

// Serial terminals write their lock in more than one form: the holder is
// read from each, and its lock left alone.
TEST_F(DeviceLockTest, LiveHolderInEveryForm_Refused)
{
    // One holder serves all the rows, so the process id and name stay the same and only the way
    // they are written changes.
    OtherProcess holder("minicom");
    ASSERT_GT(holder.Pid(), 0);
    ASSERT_TRUE(holder.WaitNamed("minicom"));
    const int binary = static_cast<int>(holder.Pid());
    const std::string pid = std::to_string(holder.Pid());
    struct Case {
        const char* what;
        std::string content;
    };
    // These rows mirror those for stale locks: the same layouts must lead to a refusal while the
    // process lives and to a takeover once it has ended.
    const std::vector<Case> cases = {
        {"ten digits", Content(holder.Pid())},
        {"unpadded", pid + "\n"},
        {"no newline", pid},
        {"pid name user", Content(holder.Pid()).substr(0, 10) + " minicom tech\n"},
        {"pid and name, unpadded", pid + " minicom\n"},
        {"blank line first", "\n" + pid + "\n"},
        {"with its C string's end", Content(holder.Pid()).substr(0, 10) + std::string(1, '\0')},
        {"old binary form", std::string(reinterpret_cast<const char*>(&binary), sizeof binary)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(LockFile(), c.content);
        const LockAttempt attempt = TakeDeviceLock(byId.string(), Dirs());
        EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::InUse);
        EXPECT_FALSE(attempt.lock);
        EXPECT_EQ(attempt.holder, holder.Pid());
        EXPECT_EQ(attempt.holderName, "minicom");
        EXPECT_EQ(ReadFile(LockFile()), c.content) << "a live program's lock was changed";
    }
}

// A lock whose holder cannot be read may belong to a live program: it is
// held, the attempt says why, and the file stays as it was.
TEST_F(DeviceLockTest, UnreadableLock_HeldAndSaidSoNeverTakenOver)
{
    struct Case {
        const char* what;
        // A function and not just a text, because some rows need a pipe, a folder, a link or
        // changed permissions at the lock's path.
        std::function<void(const fs::path&)> make;
        const char* why;
        bool rootReadsIt;  // root reads any file: the case means nothing then
    };
    // Returns a function that owns a copy of the content, so it can run later, once for each
    // directory.
    const auto write = [](std::string content) { return [content](const fs::path& f) { WriteFile(f, content); }; };
    const std::vector<Case> cases = {
        {"empty, being written", write(""), "is empty", true},
        {"words", write("hello, world\n"), "holds no process id", true},
        {"zero", write("         0\n"), "holds no process id", true},
        {"negative", write("-42\n"), "holds no process id", true},
        {"too many digits", write("123456789012\n"), "holds no process id", true},
        {"digits glued to words", write("123abc\n"), "holds no process id", true},
        {"a named pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, "is not a regular file", true},
        {"a folder", [](const fs::path& f) { fs::create_directory(f); }, "is not a regular file", true},
        {"a symbolic link", [this](const fs::path& f) { fs::create_symlink(dir.Path() / "elsewhere", f); }, "cannot be read", true},
        {"no read permission", [](const fs::path& f) { WriteFile(f, "    123456\n"); fs::permissions(f, fs::perms::none); },
         "cannot be read (Permission denied)", false},
    };
    const fs::path fallback = dir.Path() / "runtime";
    fs::create_directory(fallback);
    for (const Case& c : cases) {
        // Leaves out the row marked false when running as root, because root would read the file
        // despite its permissions.
        if (!c.rootReadsIt && ::geteuid() == 0) continue;
        // Both directories count. With the unreadable lock in the fallback, lockDir is free, yet
        // the attempt must still be refused and must not create a file there.
        for (const bool inFallback : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (inFallback ? ", in the fallback directory" : ""));
            const fs::path file = (inFallback ? fallback : lockDir) / LockFile().filename();
            c.make(file);
            // Looks at the entry itself. The symbolic link's target does not exist, so a status
            // that follows links would report nothing there.
            fs::file_status before = fs::symlink_status(file);
            // A blocking open of a named pipe for reading waits until a writer turns up, and here
            // none does. The time limit covers that.
            Watchdog watchdog(20s, "TakeDeviceLock");
            const LockAttempt attempt = TakeDeviceLock(byId.string(), {lockDir.string(), fallback.string()});
            EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::InUse);
            EXPECT_FALSE(attempt.lock);
            // Zero stands for a holder that could not be determined; the reason is in the note.
            EXPECT_EQ(attempt.holder, 0);
            EXPECT_EQ(attempt.lockFile, file.string());
            EXPECT_THAT(attempt.note, HasSubstr(file.string() + " " + c.why));
            EXPECT_THAT(attempt.note, HasSubstr("taken as held"));
            EXPECT_EQ(fs::symlink_status(file).type(), before.type()) << "the lock was replaced";
            EXPECT_FALSE(fs::exists(inFallback ? LockFile() : fallback / LockFile().filename()))
                << "a second lock was made beside the unreadable one";
            std::error_code ignored;
            // nofollow keeps the change away from a link's target, and an error for a link is
            // ignored. The entry must be gone before the next round, since mkfifo and
            // create_symlink fail on an existing path.
            fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace | fs::perm_options::nofollow, ignored);
            fs::remove_all(file);
        }
    }
}

// A way out that destroys no port (exit() inside the toolkit, a second
// signal) lets go of the locks all the same.
TEST_F(DeviceLockTest, ReleaseAll_RemovesEveryLockOfThisProcess)
{
    LockAttempt first = TakeDeviceLock(byId.string(), Dirs());
    // With two holders on one file, resetting a single one would not remove it.
    // ReleaseAllDeviceLocks must do so however many are left.
    LockAttempt shared = TakeDeviceLock(pty.SlavePath(), Dirs());
    ASSERT_TRUE(first.lock);
    ASSERT_TRUE(shared.lock);
    ReleaseAllDeviceLocks();
    EXPECT_FALSE(fs::exists(LockFile()));
    // The holders left behind touch nobody's lock when they go.
    OtherProcess other("minicom");
    WriteFile(LockFile(), Content(other.Pid()));
    first.lock.reset();
    shared.lock.reset();
    EXPECT_EQ(ReadFile(LockFile()), Content(other.Pid()));
}

// A lock file someone keeps flock-ed is never waited on for long: the
// window's thread would hang with it.
TEST_F(DeviceLockTest, LockFileKeptLocked_NotWaitedFor)
{
    // Forked before the file is opened below. A child forked later would inherit the descriptor
    // and share its flock.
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
        // flock belongs to the open file description, not to the process. A separate open of the
        // same file conflicts with it, so the test can play the other process itself.
        const int held = ::open(LockFile().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        {
            Watchdog watchdog(20s, "TakeDeviceLock");
            const LockAttempt attempt = TakeDeviceLock(pty.SlavePath(), Dirs());
            EXPECT_EQ(attempt.outcome, c.outcome);
            // Taken does not imply a lock object. With an ended holder the port may be used, but
            // the file cannot be taken over, so lock is empty and the note says why.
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
    // The file is still the same inode that was created for our lock, so only its content shows
    // that it now belongs to another process.
    attempt.lock.reset();
    EXPECT_EQ(ReadFile(LockFile()), Content(other.Pid()));
}

TEST_F(DeviceLockTest, LockDirUnusable_FallsBackOrGoesWithoutAndSaysSo)
{
    // Never created, so making a lock file in it must fail.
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
    // The attempt went out of scope with the block above, which releases a lock in the fallback
    // directory too.
    EXPECT_FALSE(fs::exists(fallback / name));
    {
        SCOPED_TRACE("neither");
        LockAttempt attempt = TakeDeviceLock(byId.string(), {missing.string(), (dir.Path() / "gone").string()});
        // Having nowhere to put a lock does not block the port: the attempt succeeds without a
        // lock object and the note reports it.
        EXPECT_EQ(attempt.outcome, LockAttempt::Outcome::Taken);
        EXPECT_FALSE(attempt.lock);
        EXPECT_THAT(attempt.note, HasSubstr("no lock is kept on " + byId.string()));
    }
    {
        SCOPED_TRACE("a window whose lock is in the fallback directory is seen");
        OtherProcess holder("trelvik");
        WriteFile(fallback / name, Content(holder.Pid()));
        // lockDir is usable and empty here, so the refusal can only come from looking in the
        // fallback directory as well before creating a file.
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
        // Names inside can still be listed and looked up, but no file can be created.
        fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
        LockAttempt attempt = TakeDeviceLock(byId.string(), {readOnly.string(), {}});
        EXPECT_FALSE(attempt.lock);
        EXPECT_THAT(attempt.note, HasSubstr("cannot create lock files in " + readOnly.string() + " (Permission denied)"));
        fs::permissions(readOnly, fs::perms::owner_all);
    }
}

}  // namespace
}  // namespace trelvik
