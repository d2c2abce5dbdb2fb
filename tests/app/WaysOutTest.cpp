// Every way out of the real program while the radio's test transmitter is
// on: the program (build/app/trelvik) runs as a process of its own against
// the simulated radio on a pty, is driven to PTT ON with its test-only
// --test-drive option, and is then ended by a signal, by a lost display, by
// exit() or by a quit of its event loop. The radio must see TransmitOff and
// the program must end within TransmitOff's tries; a switch-off the radio
// did not confirm is said on standard error.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "protocol/Frame.h"
#include "serial/linux/DeviceLock.h"
#include "sim/SimRadio.h"
#include "sim/bench/SimBench.h"
#include "storage/BenchDescription.h"
#include "tests/support/PrivateXdgHome.h"
#include "ui/CQuorbelDlg.h"

extern char** environ;

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;

// From a signal or a lost display to the program's end: TransmitOff's tries
// and four seconds for the program to take itself down (the X server's loss
// reaches a loaded machine's program late). A program that waited on
// anything else would take far longer.
std::chrono::milliseconds EndBound()
{
    return std::chrono::milliseconds(CommandInfo(Command::TransmitOff).TotalTimeoutMs()) + 4s;
}

// The words of an unconfirmed switch-off as standard error shows them.
std::string MayStillTransmitLine()
{
    std::string words;
    for (const char* c = text::MayStillTransmit; *c != '\0'; ++c) {
        if (*c != '\r') words += *c;
    }
    return words;
}

// A child process with its standard output and error collected as they come.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int passFd = -1)
    {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, 3);
        // The child starts with no signal blocked or ignored, as from a shell.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> env = extraEnv;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);  // the first of a name counts
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(out[1]);
        ::close(err[1]);
        readers_.emplace_back([this, fd = out[0]] { Collect(fd, out_); });
        readers_.emplace_back([this, fd = err[0]] { Collect(fd, err_); });
    }

    ~Child()
    {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            WaitForEnd(10s);
        }
        for (auto& r : readers_) r.join();
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    void Signal(int signal) const { ::kill(pid_, signal); }

    // Waits until standard output holds this line.
    bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return out_.find(line + "\n") != std::string::npos; });
    }

    // The wait status once the child has ended, or nothing within `timeout`.
    std::optional<int> WaitForEnd(std::chrono::milliseconds timeout)
    {
        const auto until = Clock::now() + timeout;
        while (!status_) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = status;
                break;
            }
            if (done < 0 || Clock::now() > until) break;
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }

    std::string Stdout()
    {
        std::lock_guard lock(mutex_);
        return out_;
    }
    std::string Stderr()
    {
        // Whatever the child wrote before it ended is read by then.
        for (int i = 0; i < 100 && !readersDone(); ++i) std::this_thread::sleep_for(10ms);
        std::lock_guard lock(mutex_);
        return err_;
    }

private:
    bool readersDone()
    {
        std::lock_guard lock(mutex_);
        return closedPipes_ == 2;
    }

    void Collect(int fd, std::string& into)
    {
        char buffer[512];
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lock(mutex_);
            into.append(buffer, static_cast<std::size_t>(n));
            cv_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        ++closedPipes_;
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string out_;
    std::string err_;
    int closedPipes_ = 0;
    std::vector<std::thread> readers_;
};

std::string Described(const std::optional<int>& status)
{
    if (!status) return "still running";
    if (WIFSIGNALED(*status)) return std::string("ended by ") + strsignal(WTERMSIG(*status));
    if (WIFEXITED(*status)) return "exited with " + std::to_string(WEXITSTATUS(*status));
    return "ended oddly";
}

std::string EndedBy(int signal) { return std::string("ended by ") + strsignal(signal); }

// A virtual X display of this test's own, so it can be taken away.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        const std::string xvfb = Find("Xvfb");
        if (xvfb.empty()) return;
        int numberPipe[2];
        if (::pipe(numberPipe) != 0) return;
        server_.emplace(std::vector<std::string>{xvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                                 "800x600x24"},
                        std::vector<std::string>{}, numberPipe[1]);
        ::close(numberPipe[1]);
        // The server writes its display number once it listens.
        pollfd wait{numberPipe[0], POLLIN, 0};
        std::string number;
        char c = 0;
        while (::poll(&wait, 1, 10000) == 1 && ::read(numberPipe[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(numberPipe[0]);
        if (!number.empty()) name_ = ":" + number;
    }

    bool Up() const { return !name_.empty(); }
    const std::string& Name() const { return name_; }
    void Break() { server_->Signal(SIGKILL); }

private:
    static std::string Find(const std::string& program)
    {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        std::size_t start = 0;
        while (start <= dirs.size()) {
            const std::size_t end = dirs.find(':', start);
            const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const auto candidate = std::filesystem::path(dir.empty() ? "." : dir) / program;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return {};
    }

    std::optional<Child> server_;
    std::string name_;
};

class WaysOut : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(radio.Start()); }

    // The program keeps its backups and transcript here, not in the home.
    testing::PrivateXdgHome home;

    // Starts the program and drives it to PTT ON, then through `moreSteps`.
    std::unique_ptr<Child> StartTransmitting(const std::string& moreSteps = "",
                                             std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"})
    {
        auto child = std::make_unique<Child>(
            std::vector<std::string>{TRELVIK_APP, "--port", radio.PortPath(), "--test-drive", "start,ptt" + moreSteps},
            env);
        EXPECT_TRUE(child->Started());
        EXPECT_TRUE(child->WaitForLine("test-drive: " + std::string(moreSteps.empty() ? "done" : "ptt"), 20s))
            << child->Stdout() << child->Stderr();
        if (moreSteps.empty()) {
            EXPECT_TRUE(radio.State().transmitting) << "PTT did not go on";
        }
        return child;
    }

    // Waits until the radio has seen `count` frames of `command`.
    bool RadioSees(Command command, std::size_t count, std::chrono::milliseconds timeout = 10s)
    {
        const auto until = Clock::now() + timeout;
        while (radio.CountFrames(command) < count) {
            if (Clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    void SilenceTransmitOff() { radio.SetFault(Command::TransmitOff, sim::Fault{sim::FaultKind::Silent}); }

    // The program's lock files on the radio, wherever it may keep them.
    std::vector<std::filesystem::path> RadioLocks() const
    {
        const LockDirs dirs = SystemLockDirs();
        const std::string name = LockFileName(radio.PortPath());
        std::vector<std::filesystem::path> found;
        for (const std::string& dir : {dirs.primary, dirs.fallback}) {
            const auto file = std::filesystem::path(dir) / name;
            if (!dir.empty() && std::filesystem::exists(file)) found.push_back(file);
        }
        return found;
    }

    sim::SimRadio radio;
};

struct SignalCase {
    const char* name;
    int signal;
    bool radioAnswers;  // else TransmitOff is never acknowledged
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalWhileTransmitting : public WaysOut, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalWhileTransmitting, TransmitterSwitchedOffOrSaidThenTheProgramEndsByTheSignal)
{
    const SignalCase& c = GetParam();
    auto child = StartTransmitting();
    if (HasFailure()) return;
    if (!c.radioAnswers) SilenceTransmitOff();
    radio.ClearFrames();

    const bool locked = !RadioLocks().empty();
    const auto sent = Clock::now();
    child->Signal(c.signal);
    const auto status = child->WaitForEnd(EndBound() + 5s);
    const auto took = Clock::now() - sent;
    if (locked) {
        EXPECT_THAT(RadioLocks(), ::testing::IsEmpty()) << "the lock on the radio stayed behind";
    }

    EXPECT_EQ(Described(status), EndedBy(c.signal));
    EXPECT_LE(took, EndBound());
    const std::size_t tries = static_cast<std::size_t>(CommandInfo(Command::TransmitOff).tries);
    EXPECT_EQ(radio.CountFrames(Command::TransmitOff), c.radioAnswers ? 1u : tries);
    EXPECT_EQ(radio.Frames().size(), radio.CountFrames(Command::TransmitOff)) << "nothing but TransmitOff";
    EXPECT_EQ(radio.State().transmitting, !c.radioAnswers);
    if (c.radioAnswers) {
        EXPECT_THAT(child->Stderr(), Not(HasSubstr(MayStillTransmitLine())));
    } else {
        EXPECT_THAT(child->Stderr(), HasSubstr("trelvik: " + MayStillTransmitLine()));
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileTransmitting, ::testing::Values(
    SignalCase{"Sigterm", SIGTERM, true},
    SignalCase{"Sighup", SIGHUP, true},
    SignalCase{"Sigint", SIGINT, true},
    SignalCase{"SigtermRadioSilent", SIGTERM, false},
    SignalCase{"SighupRadioSilent", SIGHUP, false}),
    [](const ::testing::TestParamInfo<SignalCase>& p) { return p.param.name; });
// clang-format on

TEST_F(WaysOut, SecondSignalWhileSwitchingOff_EndsTheProgramAtOnceAndSaysSo)
{
    auto child = StartTransmitting();
    if (HasFailure()) return;
    SilenceTransmitOff();
    radio.ClearFrames();

    const bool locked = !RadioLocks().empty();
    child->Signal(SIGTERM);
    ASSERT_TRUE(RadioSees(Command::TransmitOff, 1));
    const auto second = Clock::now();
    child->Signal(SIGINT);
    const auto status = child->WaitForEnd(10s);
    if (locked) {
        EXPECT_THAT(RadioLocks(), ::testing::IsEmpty()) << "the lock on the radio stayed behind";
    }

    EXPECT_EQ(Described(status), EndedBy(SIGINT));
    EXPECT_LE(Clock::now() - second, 1s);
    EXPECT_LT(radio.CountFrames(Command::TransmitOff), static_cast<std::size_t>(CommandInfo(Command::TransmitOff).tries));
    EXPECT_THAT(child->Stderr(), HasSubstr("ended at once by a second signal"));
    EXPECT_THAT(child->Stderr(), HasSubstr("switch the radio off"));
}

TEST_F(WaysOut, SignalWhileTheUnconfirmedSwitchOffBoxIsOpen_ClosesWithoutItAndSaysSo)
{
    SilenceTransmitOff();
    auto child = StartTransmitting(",close");
    if (HasFailure()) return;
    // The window's close tried TransmitOff five times and now asks the user.
    const std::size_t tries = static_cast<std::size_t>(CommandInfo(Command::TransmitOff).tries);
    ASSERT_TRUE(RadioSees(Command::TransmitOff, tries));
    ASSERT_TRUE(child->WaitForLine("test-drive: box open", 20s)) << child->Stdout() << child->Stderr();
    ASSERT_FALSE(child->WaitForEnd(0ms)) << "the window vanished without a word";

    const auto sent = Clock::now();
    child->Signal(SIGTERM);
    const auto status = child->WaitForEnd(EndBound() + 5s);

    EXPECT_EQ(Described(status), EndedBy(SIGTERM));
    EXPECT_LE(Clock::now() - sent, EndBound());
    EXPECT_THAT(child->Stderr(), HasSubstr("trelvik: " + MayStillTransmitLine()));
    EXPECT_TRUE(radio.State().transmitting);
}

// A settings file that is a pipe nobody writes kept the window from ever
// appearing, and a signal then found no window to close.
TEST_F(WaysOut, SettingsFileThatIsAPipe_WindowComesUpAndASignalStillEndsIt)
{
    const auto config = home.Root() / "config" / "trelvik";
    std::filesystem::create_directories(config);
    ASSERT_EQ(::mkfifo((config / "settings").c_str(), 0600), 0);
    auto child = StartTransmitting();
    if (HasFailure()) return;
    radio.ClearFrames();
    child->Signal(SIGTERM);
    const auto status = child->WaitForEnd(EndBound() + 5s);
    EXPECT_EQ(Described(status), EndedBy(SIGTERM));
    EXPECT_EQ(radio.CountFrames(Command::TransmitOff), 1u);
    EXPECT_EQ(std::filesystem::symlink_status(config / "settings").type(), std::filesystem::file_type::fifo);
}

// exit() from inside the event loop, as Qt's X11 platform calls it when the
// display connection breaks; and the event loops ending without the window's
// close.
struct EndingCase {
    const char* name;
    const char* step;
};
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class NormalEndWhileTransmitting : public WaysOut, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(NormalEndWhileTransmitting, TransmitterSwitchedOffBeforeTheProgramEnds)
{
    auto child = StartTransmitting(std::string(",") + GetParam().step);
    if (HasFailure()) return;
    const auto status = child->WaitForEnd(EndBound() + 5s);
    // The lock taken with the first START goes too: the next window would
    // take it for a stale one.
    EXPECT_THAT(RadioLocks(), ::testing::IsEmpty()) << "the lock on the radio stayed behind";

    EXPECT_EQ(Described(status), "exited with 0");
    EXPECT_EQ(radio.CountFrames(Command::TransmitOn), 1u);
    EXPECT_EQ(radio.CountFrames(Command::TransmitOff), 1u);
    EXPECT_FALSE(radio.State().transmitting);
}

INSTANTIATE_TEST_SUITE_P(Ends, NormalEndWhileTransmitting,
                         ::testing::Values(EndingCase{"Exit", "exit"}, EndingCase{"Quit", "quit"}),
                         [](const ::testing::TestParamInfo<EndingCase>& p) { return p.param.name; });

class LostDisplayWhileTransmitting : public WaysOut, public ::testing::WithParamInterface<bool> {};

TEST_P(LostDisplayWhileTransmitting, TransmitterSwitchedOffOrSaidThenTheProgramEnds)
{
    const bool radioAnswers = GetParam();
    VirtualDisplay display;
    if (!display.Up()) GTEST_SKIP() << "no Xvfb to take away";
    auto child = StartTransmitting("", {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Name()});
    if (HasFailure()) return;
    if (!radioAnswers) SilenceTransmitOff();
    radio.ClearFrames();

    const bool locked = !RadioLocks().empty();
    const auto broken = Clock::now();
    display.Break();
    const auto status = child->WaitForEnd(EndBound() + 5s);
    if (locked) {
        EXPECT_THAT(RadioLocks(), ::testing::IsEmpty()) << "the lock on the radio stayed behind";
    } else {
        std::cout << "no lock file to look at: no lock directory could be written\n";
    }

    // Qt ends the program with exit(1) when its display connection breaks.
    EXPECT_EQ(Described(status), "exited with 1") << child->Stderr();
    EXPECT_LE(Clock::now() - broken, EndBound());
    const std::size_t tries = static_cast<std::size_t>(CommandInfo(Command::TransmitOff).tries);
    EXPECT_EQ(radio.CountFrames(Command::TransmitOff), radioAnswers ? 1u : tries);
    EXPECT_EQ(radio.State().transmitting, !radioAnswers);
    if (!radioAnswers) {
        EXPECT_THAT(child->Stderr(), HasSubstr("trelvik: " + MayStillTransmitLine()));
    }
}

INSTANTIATE_TEST_SUITE_P(Display, LostDisplayWhileTransmitting, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "RadioAnswers" : "RadioSilent");
                         });

}  // namespace
}  // namespace trelvik

namespace trelvik {
namespace {

// A tune under way in Tools > Auto-tune, the simulated bench following the
// radio, ended by a signal or by closing the window: the transmitter is
// switched off and nothing is written.
class MidTuneBench : public WaysOut {
protected:
    void SetUp() override
    {
        WaysOut::SetUp();
        ASSERT_TRUE(bench.Start());
        bench.Follow(&radio);
        const std::filesystem::path config = home.Root() / "config" / "trelvik";
        std::filesystem::create_directories(config / "instruments");
        BenchDescription description;
        for (const simbench::BenchResource& r : bench.Resources()) {
            if (!r.resource.starts_with("TCPIP")) continue;
            if (r.role == "power-meter") description[BenchRole::PowerMeter] = {r.resource, r.profile, simbench::kBenchAttenuatorDb};
            if (r.role == "frequency-counter") {
                description[BenchRole::FrequencyCounter] = {r.resource, r.profile, simbench::kBenchAttenuatorDb};
            }
            std::filesystem::copy_file(std::filesystem::path(TRELVIK_SHIPPED_PROFILES) / (r.profile + ".json"),
                                       config / "instruments" / (r.profile + ".json"),
                                       std::filesystem::copy_options::overwrite_existing);
        }
        std::error_code error;
        ASSERT_TRUE(SaveBenchDescription(config / "bench", description, error)) << error.message();
    }
    void TearDown() override { bench.Follow(nullptr); }

    simbench::SimBench bench{3, 30ms};
};

class WayOutMidTune : public MidTuneBench, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(WayOutMidTune, TransmitterSwitchedOffAndNothingWritten)
{
    const std::string step = GetParam().step;
    Child child({TRELVIK_APP, "--port", radio.PortPath(), "--test-drive", "autotune" + (step.empty() ? "" : "," + step)},
                {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForLine("test-drive: autotune keyed", 30s)) << child.Stdout() << child.Stderr();
    if (step.empty()) child.Signal(SIGTERM);
    const auto status = child.WaitForEnd(EndBound() + 5s);
    EXPECT_EQ(Described(status), step.empty() ? EndedBy(SIGTERM) : "exited with 0") << child.Stderr();
    EXPECT_FALSE(radio.State().transmitting);
    EXPECT_GE(radio.CountFrames(Command::TransmitOff), 1u);
    EXPECT_EQ(radio.CountFrames(Command::WriteBlock), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, WayOutMidTune,
                         ::testing::Values(EndingCase{"Sigterm", ""}, EndingCase{"Close", "close"}),
                         [](const ::testing::TestParamInfo<EndingCase>& p) { return p.param.name; });

// The transmitter on and Tools > Bench instruments open: the dialog goes
// with the window, so the program ends, the transmitter switched off.
class WayOutWithBenchOpen : public WaysOut, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(WayOutWithBenchOpen, TheDialogGoesWithTheWindowAndTheTransmitterIsOff)
{
    const std::string step = GetParam().step;
    Child child({TRELVIK_APP, "--port", radio.PortPath(), "--test-drive", "start,ptt,bench" + (step.empty() ? "" : "," + step)},
                {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForLine("test-drive: bench open", 30s)) << child.Stdout() << child.Stderr();
    // Keyed before the dialog opened (the close step may already be under way).
    ASSERT_GE(radio.CountFrames(Command::TransmitOn), 1u);
    if (step.empty()) child.Signal(SIGTERM);
    const auto status = child.WaitForEnd(EndBound() + 5s);
    EXPECT_EQ(Described(status), step.empty() ? EndedBy(SIGTERM) : "exited with 0") << child.Stderr();
    EXPECT_FALSE(radio.State().transmitting);
}

INSTANTIATE_TEST_SUITE_P(Ends, WayOutWithBenchOpen,
                         ::testing::Values(EndingCase{"Sigterm", ""}, EndingCase{"Close", "close"}),
                         [](const ::testing::TestParamInfo<EndingCase>& p) { return p.param.name; });

}  // namespace
}  // namespace trelvik

namespace trelvik {
namespace {

// The same tune (or the Auto-tune dialog open and idle, the transmitter on
// from PTT) on a real X display of the test's own, ended from outside the
// program: the window manager's close of the main window, sent over the
// display connection as a title bar or a taskbar sends it (Qt drops a close
// that comes to a window a modal dialog blocks), or the display taken away.
struct UnderXCase {
    const char* name;
    const char* steps;     // --test-drive
    const char* ready;     // the test-drive line after which it is ended
    bool breakDisplay;     // else the window manager's close
};
void PrintTo(const UnderXCase& c, std::ostream* os) { *os << c.name; }

class WayOutUnderX : public MidTuneBench, public ::testing::WithParamInterface<UnderXCase> {};

TEST_P(WayOutUnderX, TheJobStopsTheTransmitterGoesOffAndTheProgramEnds)
{
    const UnderXCase& c = GetParam();
    VirtualDisplay display;
    if (!display.Up()) GTEST_SKIP() << "no Xvfb";
    const std::vector<std::string> env{"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Name()};
    Child child({TRELVIK_APP, "--port", radio.PortPath(), "--test-drive", c.steps}, env);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForLine(std::string("test-drive: ") + c.ready, 30s)) << child.Stdout() << child.Stderr();
    ASSERT_TRUE(radio.State().transmitting);
    const bool locked = !RadioLocks().empty();

    if (c.breakDisplay) {
        display.Break();
    } else {
        Child close({TRELVIK_SEND_WM_CLOSE, text::WindowCaption}, env);
        ASSERT_TRUE(close.Started());
        EXPECT_EQ(Described(close.WaitForEnd(10s)), "exited with 0") << close.Stderr();
    }
    const auto status = child.WaitForEnd(EndBound() + 10s);

    // The close ends the program as the close button does; Qt ends it with
    // exit(1) when its display goes, as with no tune running.
    EXPECT_EQ(Described(status), c.breakDisplay ? "exited with 1" : "exited with 0") << child.Stderr();
    EXPECT_FALSE(radio.State().transmitting);
    const std::vector<std::string> names = radio.CommandNames();
    const auto lastOn = std::find(names.rbegin(), names.rend(), "TransmitOn");
    const auto lastOff = std::find(names.rbegin(), names.rend(), "TransmitOff");
    ASSERT_NE(lastOn, names.rend());
    EXPECT_LT(lastOff, lastOn) << "no TransmitOff after the last TransmitOn";
    EXPECT_EQ(radio.CountFrames(Command::WriteBlock), 0u);
    if (locked) {
        EXPECT_THAT(RadioLocks(), ::testing::IsEmpty()) << "the lock on the radio stayed behind";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WayOutUnderX,
    ::testing::Values(UnderXCase{"WindowManagerCloseMidTune", "autotune", "autotune keyed", false},
                      UnderXCase{"WindowManagerCloseDialogIdle", "start,ptt,autotune-open", "autotune open", false},
                      UnderXCase{"LostDisplayMidTune", "autotune", "autotune keyed", true}),
    [](const ::testing::TestParamInfo<UnderXCase>& p) { return p.param.name; });

}  // namespace
}  // namespace trelvik

namespace trelvik {
namespace {

// The window killed (SIGKILL: as a crash or the power gone, nothing of it
// runs) while the radio transmits leaves its lock, with the record that the
// radio may be keyed beside it. The next program to take the radio, the
// command line here, takes the stale lock over, says so, and switches the
// transmitter off before anything else.
TEST_F(WaysOut, KilledWhileTransmitting_TheNextProgramSwitchesOffFirstAndSaysSo)
{
    auto child = StartTransmitting();
    if (HasFailure()) return;
    ASSERT_TRUE(child->WaitForLine("test-drive: done", 20s)) << child->Stdout() << child->Stderr();
    const std::vector<std::filesystem::path> locks = RadioLocks();
    if (locks.empty()) GTEST_SKIP() << "no lock directory could be written";
    child->Signal(SIGKILL);
    EXPECT_EQ(Described(child->WaitForEnd(10s)), EndedBy(SIGKILL));
    ASSERT_TRUE(radio.State().transmitting);
    radio.ClearFrames();

    Child next({TRELVIK_CLI, "--port", radio.PortPath(), "read"}, {});
    ASSERT_TRUE(next.Started());
    EXPECT_EQ(Described(next.WaitForEnd(20s)), "exited with 0") << next.Stderr();
    EXPECT_THAT(next.Stderr(), HasSubstr("may have been transmitting: switching the transmitter off first"));
    EXPECT_FALSE(radio.State().transmitting);
    const std::vector<std::string> names = radio.CommandNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "TransmitOff");
    EXPECT_NE(std::find(names.begin(), names.end(), "ReadBlock"), names.end());
    // Its own clean end leaves neither the lock nor the record.
    EXPECT_THAT(RadioLocks(), ::testing::IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(locks.front().string() + ".keyed"));

    // A lock left by a program that had switched off says nothing of the kind.
    auto quiet = StartTransmitting(",ptt");
    ASSERT_TRUE(quiet->WaitForLine("test-drive: done", 20s)) << quiet->Stdout() << quiet->Stderr();
    ASSERT_FALSE(radio.State().transmitting);
    quiet->Signal(SIGKILL);
    quiet->WaitForEnd(10s);
    radio.ClearFrames();
    Child after({TRELVIK_CLI, "--port", radio.PortPath(), "read"}, {});
    EXPECT_EQ(Described(after.WaitForEnd(20s)), "exited with 0") << after.Stderr();
    EXPECT_THAT(after.Stderr(), Not(HasSubstr("switching the transmitter off first")));
    EXPECT_EQ(radio.CountFrames(Command::TransmitOff), 0u);
}

}  // namespace
}  // namespace trelvik
