// Two windows, each in a process of its own, meet at one simulated radio: the
// first window to open it keeps it until it closes; the second is refused
// without touching the radio, and a lock left by a killed window is taken over.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/SimRadio.h"
#include "ui/CQuorbelDlg.h"

// Handed to posix_spawn so the child gets this process's environment; POSIX leaves the declaration
// to the program.
extern char** environ;

namespace trelvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct JobResult {
    std::vector<std::string> boxes;  // "caption\ttext", CR and LF escaped
    std::string status;
};

// The window process (tests/jobs/WindowProcess.cpp), played through its stdin.
class WindowProcess {
public:
    WindowProcess(const std::string& port, const fs::path& lockDir)
    {
        int in[2];
        int out[2];
        int err[2];
        // O_CLOEXEC keeps these descriptors out of any window process spawned later; the copies
        // dup2 makes on 0, 1 and 2 are inherited all the same. Otherwise the second window would
        // hold the first one's stdin open, and closing it here would give no end of file.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        const std::string program = TRELVIK_WINDOW_PROCESS;
        const std::string lockText = lockDir.string();
        // The pointers lead into program, port and lockText, so those strings have to live until
        // posix_spawn returns. The null entry ends the list.
        std::vector<char*> args = {const_cast<char*>(program.c_str()), const_cast<char*>("--port"),
                                   const_cast<char*>(port.c_str()), const_cast<char*>("--lock-dir"),
                                   const_cast<char*>(lockText.c_str()), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // The child's ends are closed by now, leaving it the only writer on out and err, so
        // reading them reaches end of file when it exits, or at once if the spawn failed.
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        const std::string ready = ReadLine(10s);
        // For pid 4711 the line has to read "ready 4711". A failed spawn yields an empty line,
        // which does not match.
        ready_ = ready == "ready " + std::to_string(pid_);
    }

    ~WindowProcess()
    {
        Kill();
        for (int fd : {stdin_, stdout_, stderr_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }

    // Sends the button's name and gathers lines until "done". An empty line also ends it, which is
    // what ReadLine returns on time-out or end of file. The 40 s apply to each line, not to the
    // whole job.
    JobResult Press(const std::string& button)
    {
        Send(button);
        JobResult result;
        for (;;) {
            const std::string line = ReadLine(40s);
            if (line == "done" || line.empty()) break;
            if (line.rfind("box\t", 0) == 0) result.boxes.push_back(line.substr(4));
            if (line.rfind("status\t", 0) == 0) result.status = line.substr(7);
        }
        return result;
    }

    // Closes the window; returns everything it wrote to standard error.
    std::string Close()
    {
        Send("close");
        ::close(stdin_);
        stdin_ = -1;
        std::string errors;
        char chunk[4096];
        // Standard error is drained before waitpid: a child blocked on a full pipe would never
        // exit, and the wait would not return.
        for (ssize_t n; (n = ::read(stderr_, chunk, sizeof chunk)) > 0;) errors.append(chunk, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The raw wait status: 0 means a normal exit with code 0, while death by a signal gives
        // another value.
        exitStatus_ = status;
        // The pid may be reused once reaped, so the destructor must not signal it.
        pid_ = -1;
        return errors;
    }

    int ExitStatus() const { return exitStatus_; }

    // Ends it as a crash or `kill -9` would: nothing of it runs any more.
    void Kill()
    {
        // Without this test a pid_ of -1 would reach kill, which then signals every process the
        // user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (stdin_ >= 0 && ::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << "could not write to the window process";
        }
    }

    // Returns the next line without its newline. One read may bring several lines or part of one;
    // the rest waits in buffer_, so a chunk holding a status line and "done" serves two calls. A
    // time-out is recorded as a test failure, while end of file just gives an empty string.
    std::string ReadLine(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            // Taken anew on each pass, so a line that trickles in cannot stretch the time-out.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{stdout_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "the window process did not answer";
                return {};
            }
            char chunk[4096];
            const ssize_t n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    bool ready_ = false;
    int exitStatus_ = -1;
    std::string buffer_;
};

// A missing file gives an empty string, so it shows up as a mismatch with LockContent.
std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The pid is right-aligned in ten columns and followed by a newline: 4711 becomes six spaces, the
// four digits and the newline, 11 bytes.
std::string LockContent(pid_t pid)
{
    char text[32];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

class SharedRadio : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(radio.Start());
        // mkdtemp replaces the X's in place, hence an array and not a pointer to a literal.
        char dirTemplate[] = "/tmp/trelvik-locks-XXXXXX";
        ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
        lockDir = dirTemplate;
        node = fs::canonical(radio.PortPath()).string();
        // substr(5) drops "/dev/": for /dev/pts/7 the name is LCK..pts_7.
        lockFile = lockDir / ("LCK.." + ReplaceSlashes(node.substr(5)));
    }

    void TearDown() override { fs::remove_all(lockDir); }

    static std::string ReplaceSlashes(std::string name)
    {
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        return name;
    }

    // The window process writes line breaks as escapes, so the expected text holds a backslash and
    // an n, not real newlines.
    std::string InUseBox(pid_t holder) const
    {
        return std::string(text::Caption) + "\t" + text::NoDevice + "\\n\\n" + node +
               " is in use by another Trelvik window (process id " + std::to_string(holder) +
               "). Use that window for this radio, or close it and try again.";
    }

    sim::SimRadio radio;
    fs::path lockDir;
    std::string node;  // the pty the simulated radio's stable path leads to
    fs::path lockFile;
};

// The first window reaches the radio through its stable link, the second
// through the node itself: both name one radio.
TEST_F(SharedRadio, SecondWindow_RefusedWithTheFirstsPidUntilTheFirstCloses)
{
    WindowProcess first(radio.PortPath(), lockDir);
    WindowProcess second(node, lockDir);
    ASSERT_TRUE(first.Ready());
    ASSERT_TRUE(second.Ready());
    // Kept because Close resets the pid, and the check of secondErrors below needs it.
    const pid_t firstPid = first.Pid();

    const JobResult read = first.Press("start");
    EXPECT_THAT(read.boxes, IsEmpty());
    EXPECT_EQ(read.status, text::TuningMode);
    // The job is over, yet the lock remains: it belongs to the window, not to a single read.
    EXPECT_EQ(ReadFile(lockFile), LockContent(first.Pid()));

    // Refused at once, on every try, without a byte on the radio's line.
    radio.ClearFrames();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const JobResult refused = second.Press("start");
        EXPECT_THAT(refused.boxes, ::testing::ElementsAre(InUseBox(first.Pid())));
        EXPECT_EQ(refused.status, text::ClickStart);
    }
    EXPECT_THAT(radio.Frames(), IsEmpty());

    // The first window goes on as if nothing had happened, job after job.
    for (const char* button : {"ptt", "ptt", "start"}) {
        SCOPED_TRACE(button);
        EXPECT_THAT(first.Press(button).boxes, IsEmpty());
    }
    EXPECT_EQ(ReadFile(lockFile), LockContent(first.Pid()));

    const std::string firstErrors = first.Close();
    EXPECT_EQ(first.ExitStatus(), 0);
    EXPECT_FALSE(fs::exists(lockFile)) << "the lock outlived its window";
    EXPECT_THAT(firstErrors, IsEmpty());

    const JobResult afterwards = second.Press("start");
    EXPECT_THAT(afterwards.boxes, IsEmpty());
    EXPECT_EQ(afterwards.status, text::TuningMode);
    EXPECT_EQ(ReadFile(lockFile), LockContent(second.Pid()));

    // The refusals also reached the terminal, time-stamped.
    const std::string secondErrors = second.Close();
    EXPECT_THAT(secondErrors, ContainsRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\\.[0-9]{3} trelvik-window: "
                                            "Trelvik: No device detected"));
    EXPECT_THAT(secondErrors, HasSubstr("is in use by another Trelvik window (process id " +
                                        std::to_string(firstPid) + ")"));
    EXPECT_FALSE(fs::exists(lockFile));
}

TEST_F(SharedRadio, LockOfAKilledWindow_IsTakenOver)
{
    pid_t killed = 0;
    {
        WindowProcess first(radio.PortPath(), lockDir);
        ASSERT_TRUE(first.Ready());
        EXPECT_THAT(first.Press("start").boxes, IsEmpty());
        killed = first.Pid();
        // Also waits for the process. Left unreaped, it would stay as a zombie whose pid still
        // exists, and the lock's owner could seem alive.
        first.Kill();
    }
    // If no lock were left behind, the second window would have nothing to take over.
    ASSERT_EQ(ReadFile(lockFile), LockContent(killed)) << "the killed window's lock is left behind";

    WindowProcess second(node, lockDir);
    ASSERT_TRUE(second.Ready());
    const JobResult read = second.Press("start");
    EXPECT_THAT(read.boxes, IsEmpty());
    EXPECT_EQ(read.status, text::TuningMode);
    EXPECT_EQ(ReadFile(lockFile), LockContent(second.Pid()));
    EXPECT_THAT(second.Close(), HasSubstr("took over the stale lock " + lockFile.string() + " of process " +
                                          std::to_string(killed) + ", which has ended"));
}

}  // namespace
}  // namespace trelvik
