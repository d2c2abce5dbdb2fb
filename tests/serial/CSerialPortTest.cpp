#include "serial/CSerialPort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LineSpeedProbe.h"
#include "SerialTestSupport.h"
#include "serial/LineSettings.h"
#include "words/PortMessages.h"

namespace trelvik {
namespace {

using namespace test;

// Ping command frame.
const Bytes kPing = {0x01, 0x72, 0x92, 0x74, 0xEF, 0x04};


class SerialPortOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        port = MakePort();
    }

    std::unique_ptr<CSerialPort> MakePort()
    {
        CSerialPort::Options options;
        options.fixedPath = pty.SlavePath();
        auto made = std::make_unique<CSerialPort>(options);
        made->SetErrorReporter(&reporter);
        return made;
    }

    void OpenAndMonitor()
    {
        ASSERT_TRUE(port->Open(&owner));
        ASSERT_TRUE(port->StartMonitor());
    }

    // The port released its descriptor and lock when another port object can
    // open the same line.
    bool LineIsFree()
    {
        auto other = MakePort();
        const bool opened = other->Open(&owner);
        other->Close();
        return opened;
    }

    PtyPair pty;
    RecordingOwner owner;
    RecordingReporter reporter;
    std::unique_ptr<CSerialPort> port;  // last, so it ends before owner and reporter
};

TEST_F(SerialPortOnPty, Open_LineIsRaw8N1At76800WithoutFlowControl)
{
    ASSERT_TRUE(port->Open(&owner));
    EXPECT_EQ(port->LastOpenFailure().reason, OpenFailure::Reason::None);
    EXPECT_EQ(port->PortNumber(), pty.Number());
    EXPECT_EQ(port->DevicePath(), pty.SlavePath());

    // Read back from the master side: the kernel keeps one set for the pair.
    const LineSpeedReading speed = ReadLineSpeed(pty.Master());
    ASSERT_TRUE(speed.ok);
    EXPECT_TRUE(speed.customSpeed);
    EXPECT_EQ(speed.inputSpeed, 76800u);
    EXPECT_EQ(speed.outputSpeed, 76800u);

    termios line{};
    ASSERT_EQ(tcgetattr(pty.Slave(), &line), 0);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

TEST_F(SerialPortOnPty, RequestWrite_FrameArrivesWholeAndUnaltered)
{
    Bytes longFrame(300);
    for (std::size_t i = 0; i < longFrame.size(); ++i) {
        longFrame[i] = static_cast<std::uint8_t>(i);
    }
    struct Case {
        const char* what;
        Bytes frame;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"Ping command frame", kPing, kPing},
        {"LF CR XON XOFF ^C ^D ^Z DEL FF, which a cooked line would change", {0x0A, 0x0D, 0x11, 0x13, 0x03, 0x04, 0x1A, 0x7F, 0xFF},
         {0x0A, 0x0D, 0x11, 0x13, 0x03, 0x04, 0x1A, 0x7F, 0xFF}},
        {"300 bytes, cut to the 256-byte write buffer", longFrame, Bytes(longFrame.begin(), longFrame.begin() + 256)},
    };
    OpenAndMonitor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        port->RequestWrite(c.frame.data(), c.frame.size());
        EXPECT_EQ(Hex(pty.ReceiveFromPort(c.expected.size(), 2s)), Hex(c.expected));
        EXPECT_EQ(Hex(pty.ReceiveFromPort(1, 50ms)), "") << "nothing after the frame";
    }
}

TEST_F(SerialPortOnPty, MoreThan128ReceivedBytes_ReachOwnerInOrderRawAndAReadAtATime)
{
    // Every byte value, control characters included, then some again.
    Bytes sent(300);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    OpenAndMonitor();
    pty.SendToPort(sent);
    ASSERT_TRUE(owner.WaitForCount(sent.size(), 5s));
    EXPECT_EQ(Hex(owner.Received()), Hex(sent));
    // One hand-over per read of at most 128 bytes, never one per byte.
    const std::vector<std::size_t> deliveries = owner.Deliveries();
    EXPECT_GE(deliveries.size(), 3u);
    EXPECT_LT(deliveries.size(), sent.size() / 4);
    for (const std::size_t size : deliveries) EXPECT_LE(size, kReadChunk);
    EXPECT_EQ(owner.Ports(), std::vector<int>(deliveries.size(), pty.Number()));
}

TEST_F(SerialPortOnPty, WriteRequestWhileInputWaits_FrameGoesFirstAndWaitingInputIsPurged)
{
    OpenAndMonitor();
    owner.Hold();
    pty.SendToPort({0xA1});
    ASSERT_TRUE(owner.WaitHeld(5s));
    // While the owner is busy with 0xA1, three stale bytes queue up and a frame
    // is handed over.
    pty.SendToPort({0xB1, 0xB2, 0xB3});
    ASSERT_TRUE(pty.WaitQueuedAtPort(3, 5s));
    port->RequestWrite(kPing.data(), kPing.size());
    owner.Release();

    EXPECT_EQ(Hex(pty.ReceiveFromPort(kPing.size(), 2s)), Hex(kPing));
    pty.SendToPort({0xC1});  // the radio's answer
    ASSERT_TRUE(owner.WaitForCount(2, 5s));
    EXPECT_EQ(Hex(owner.Received()), "A1 C1");
}

TEST_F(SerialPortOnPty, WriteRequestedThenClose_FrameStillGoesOutBeforeShutdown)
{
    OpenAndMonitor();
    owner.Hold();
    pty.SendToPort({0xA1});
    ASSERT_TRUE(owner.WaitHeld(5s));
    port->RequestWrite(kPing.data(), kPing.size());
    port->Close();

    EXPECT_EQ(Hex(pty.ReceiveFromPort(kPing.size(), 2s)), Hex(kPing));
    EXPECT_EQ(owner.Abandoned(), 1);
    EXPECT_FALSE(port->IsMonitoring());
    EXPECT_FALSE(port->IsOpen());
}

// While a job's thread waits for a reply it reads the line itself. Bytes the
// monitor is handing over come first, no two hand-overs overlap, and once the
// wait ends the monitor has the line again.
TEST_F(SerialPortOnPty, ReadWhileWaiting_CallerReadsAfterTheMonitorThenGivesTheLineBack)
{
    OpenAndMonitor();
    owner.Hold();
    pty.SendToPort({0xA1});
    ASSERT_TRUE(owner.WaitHeld(5s));
    pty.SendToPort({0xB1});
    ASSERT_TRUE(pty.WaitQueuedAtPort(1, 5s));
    std::jthread releaser([this] {
        std::this_thread::sleep_for(200ms);
        owner.Release();
    });

    const bool served = port->ReadWhileWaiting(std::chrono::steady_clock::now() + 5s,
                                               [this] { return owner.Received().size() >= 2; });

    EXPECT_TRUE(served);
    EXPECT_EQ(Hex(owner.Received()), "A1 B1");
    EXPECT_EQ(owner.MostAtOnce(), 1);
    EXPECT_TRUE(owner.DeliveringThreads().contains(::gettid()));
    pty.SendToPort({0xC1});
    ASSERT_TRUE(owner.WaitForCount(3, 5s));
    EXPECT_EQ(Hex(owner.Received()), "A1 B1 C1");
    EXPECT_EQ(owner.DeliveringThreads().size(), 2u);
}

// How a wait on the caller's thread ends when no awaited byte comes. A hang-up
// is not the caller's to report: it gives the line back, and the monitor
// thread reports it once.
TEST_F(SerialPortOnPty, ReadWhileWaiting_EndsAtTheDeadlineAWakeACloseOrAHangUp)
{
    enum class End { Deadline, Wake, Close, HangUp };  // HangUp last: it ends the line
    for (const End end : {End::Deadline, End::Wake, End::Close, End::HangUp}) {
        SCOPED_TRACE(static_cast<int>(end));
        OpenAndMonitor();
        std::atomic<bool> woken{false};
        std::jthread other([&] {
            std::this_thread::sleep_for(100ms);
            if (end == End::Wake) {
                woken.store(true);
                port->WakeWaiting();
            } else if (end == End::Close) {
                port->Close();
            } else if (end == End::HangUp) {
                pty.CloseMaster();
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + (end == End::Deadline ? 300ms : 20s);
        bool served = false;
        {
            Watchdog watchdog(30s, "ReadWhileWaiting");
            served = port->ReadWhileWaiting(deadline, [&] { return woken.load(); });
        }
        other.join();
        EXPECT_EQ(served, end != End::HangUp);
        if (end == End::Deadline) {
            EXPECT_GE(std::chrono::steady_clock::now(), deadline);
        } else {
            EXPECT_LT(std::chrono::steady_clock::now(), deadline);
        }
        if (end == End::HangUp) {
            ASSERT_TRUE(reporter.WaitForCount(1, 5s));
            EXPECT_NE(reporter.ReportingThread(), ::gettid());
            EXPECT_FALSE(reporter.WaitForCount(2, 300ms));
        } else {
            EXPECT_TRUE(reporter.Failures().empty());
        }
        port->Close();
        EXPECT_FALSE(port->IsMonitoring());
    }
}

// One monitor thread serves every opening of a port: none is made or joined
// per job. An ended opening delivers nothing more, and leaves the line free at
// once, although the thread may still be asleep on its old descriptor.
TEST_F(SerialPortOnPty, Reopened_OneMonitorThreadServesEveryOpeningAndAClosedOneIsSilent)
{
    for (std::uint8_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(static_cast<int>(k));
        OpenAndMonitor();
        pty.SendToPort({k});
        ASSERT_TRUE(owner.WaitForCount(k + 1u, 5s));
        port->Close();
        EXPECT_FALSE(port->IsMonitoring());
        EXPECT_TRUE(LineIsFree());
        pty.SendToPort({0xEE});  // to nobody: the port is closed
    }
    EXPECT_FALSE(owner.WaitForCount(6, 300ms));
    EXPECT_EQ(Hex(owner.Received()), "00 01 02 03 04");
    EXPECT_EQ(owner.DeliveringThreads().size(), 1u);
}

// The owner hands each byte to its own thread and waits; that thread (the test
// here) calls Open or Close meanwhile. The delivery must be abandoned, or the
// two would wait for each other for ever.
TEST_F(SerialPortOnPty, DeliveryBlockedOnOwnersThread_OpenAndCloseThereStillReturn)
{
    enum class Call { Open, Close };
    for (const Call call : {Call::Open, Call::Close}) {
        SCOPED_TRACE(call == Call::Open ? "Open" : "Close");
        RecordingOwner blocked;
        ASSERT_TRUE(port->Open(&blocked));
        ASSERT_TRUE(port->StartMonitor());
        blocked.Hold();
        pty.SendToPort({0xA1});
        ASSERT_TRUE(blocked.WaitHeld(5s));
        {
            Watchdog watchdog(20s, call == Call::Open ? "Open" : "Close");
            if (call == Call::Open) {
                // The old thread must be gone and its descriptor closed, or
                // this opening of the same line would find it locked.
                EXPECT_TRUE(port->Open(&owner));
            } else {
                port->Close();
            }
        }
        EXPECT_EQ(blocked.Abandoned(), 1);
        EXPECT_FALSE(port->IsMonitoring());
        EXPECT_EQ(port->IsOpen(), call == Call::Open);
        if (call == Call::Open) {
            ASSERT_TRUE(port->StartMonitor());
            pty.SendToPort({0xC1});
            ASSERT_TRUE(owner.WaitForCount(1, 5s));
            EXPECT_EQ(Hex(owner.Received()), "C1");
            EXPECT_EQ(Hex(blocked.Received()), "");
            port->Close();
        }
        EXPECT_TRUE(LineIsFree());
    }
}

TEST_F(SerialPortOnPty, CallSequences_EndInExpectedStateAndFreeTheLineOnDestruction)
{
    enum class Op { Open, Start, Close };
    struct Step {
        Op op;
        bool result;  // ignored for Close
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool open;
        bool monitoring;
    };
    const std::vector<Case> cases = {
        {"destroyed without any Open", {}, false, false},
        {"Close without Open", {{Op::Close, true}}, false, false},
        {"StartMonitor without Open is refused", {{Op::Start, false}}, false, false},
        {"Open, Close", {{Op::Open, true}, {Op::Close, true}}, false, false},
        {"Close after the monitor thread ended", {{Op::Open, true}, {Op::Start, true}, {Op::Close, true}, {Op::Close, true}}, false, false},
        {"second StartMonitor is refused", {{Op::Open, true}, {Op::Start, true}, {Op::Start, false}}, true, true},
        {"Open over a handle left open", {{Op::Open, true}, {Op::Open, true}}, true, false},
        {"Open while monitoring, then monitor again", {{Op::Open, true}, {Op::Start, true}, {Op::Open, true}, {Op::Start, true}}, true, true},
        {"destroyed while monitoring", {{Op::Open, true}, {Op::Start, true}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto subject = MakePort();
        for (const Step& step : c.steps) {
            switch (step.op) {
            case Op::Open:
                EXPECT_EQ(subject->Open(&owner), step.result);
                break;
            case Op::Start:
                EXPECT_EQ(subject->StartMonitor(), step.result);
                break;
            case Op::Close:
                subject->Close();
                break;
            }
        }
        EXPECT_EQ(subject->IsOpen(), c.open);
        EXPECT_EQ(subject->IsMonitoring(), c.monitoring);
        // The exclusive mode belongs to the tty and outlives a close unless it
        // is cleared; this test's own slave keeps the tty open, as a simulated
        // radio does, so a leftover would lock every later non-root opening out.
        EXPECT_EQ(pty.Exclusive(), c.open);
        subject.reset();
        EXPECT_FALSE(pty.Exclusive());
        EXPECT_TRUE(LineIsFree());
        EXPECT_FALSE(pty.Exclusive());
    }
}

TEST_F(SerialPortOnPty, SecondPortOnSameLine_FailsAsBusy)
{
    ASSERT_TRUE(port->Open(&owner));
    auto second = MakePort();
    EXPECT_FALSE(second->Open(&owner));
    const OpenFailure failure = second->LastOpenFailure();
    EXPECT_EQ(failure.reason, OpenFailure::Reason::Busy);
    EXPECT_EQ(failure.devicePath, pty.SlavePath());
    EXPECT_TRUE(port->IsOpen());
}

// The radio unplugged: one report, then the monitor thread sleeps until it is
// asked to write or to stop.
TEST_F(SerialPortOnPty, LineHungUp_ReportedOnceAndMonitorThreadSleeps)
{
    OpenAndMonitor();
    pty.CloseMaster();
    ASSERT_TRUE(reporter.WaitForCount(1, 5s));
    const PortFailure failure = reporter.Failures()[0];
    EXPECT_EQ(failure.operation, PortFailure::Operation::Read);
    EXPECT_EQ(failure.error, EIO);
    EXPECT_EQ(failure.systemText, "Input/output error");
    EXPECT_EQ(failure.portNumber, pty.Number());

    const pid_t monitor = reporter.ReportingThread();
    const auto before = ThreadCpuTime(monitor);
    std::this_thread::sleep_for(1s);
    const auto after = ThreadCpuTime(monitor);
    ASSERT_GE(before.count(), 0);
    EXPECT_LT((after - before).count(), 100) << "the monitor thread kept running after the hang-up";
    EXPECT_EQ(reporter.Failures().size(), 1u);

    // The writes of the tries that follow fail on the dead line too; the user
    // has heard of it once already.
    port->RequestWrite(kPing.data(), kPing.size());
    port->RequestWrite(kPing.data(), kPing.size());
    EXPECT_FALSE(reporter.WaitForCount(2, 500ms));
    EXPECT_EQ(reporter.Failures().size(), 1u);
    port->Close();
    EXPECT_FALSE(port->IsMonitoring());
}

class FailingOpener : public PortOpener {
public:
    explicit FailingOpener(int error) : error_(error) {}
    int OpenDevice(const std::string& path, int flags) override
    {
        paths.push_back(path);
        flagsSeen = flags;
        errno = error_;
        return -1;
    }
    std::vector<std::string> paths;
    int flagsSeen = 0;

private:
    int error_;
};

// Hands out a descriptor opened beforehand.
class PreopenedOpener : public PortOpener {
public:
    explicit PreopenedOpener(int preopened) : fd(preopened) {}
    int OpenDevice(const std::string& /*path*/, int /*flags*/) override { return fd; }
    int fd;
};

// A port named with --port: what the failure says depends on what happened,
// and advice that cannot apply (brltty, unplugging a USB bridge) stays out.
TEST(SerialPortOpenFailure, NamedPortOpenErrors_SayWhatHappenedAndOnlyFixesThatApply)
{
    struct Case {
        int error;
        OpenFailure::Reason reason;
        const char* says;
    };
    const std::vector<Case> cases = {
        {EACCES, OpenFailure::Reason::PermissionDenied, "This user may not open PATH (Permission denied). Add the user to the device's group (usually dialout)"},
        {EPERM, OpenFailure::Reason::PermissionDenied, "dialout"},
        {EBUSY, OpenFailure::Reason::Busy, "PATH is held by another program (Device or resource busy). Close that program (ModemManager"},
        {ENOENT, OpenFailure::Reason::NotFound, "PATH does not exist."},
        {EIO, OpenFailure::Reason::FoundNoTty, "PATH could not be opened (Input/output error). Check that the device is connected."},
    };
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        FailingOpener opener(c.error);
        CSerialPort::Options options;
        options.fixedPath = pty.SlavePath();
        options.platform = WithOpener(opener);
        CSerialPort port(options);
        EXPECT_FALSE(port.Open(nullptr));
        EXPECT_FALSE(port.IsOpen());
        ASSERT_EQ(opener.paths, std::vector<std::string>{pty.SlavePath()});
        EXPECT_EQ(opener.flagsSeen, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

        const OpenFailure failure = port.LastOpenFailure();
        EXPECT_EQ(failure.reason, c.reason);
        EXPECT_EQ(failure.devicePath, pty.SlavePath());
        EXPECT_EQ(failure.detail, std::strerror(c.error));
        std::string says = c.says;
        if (const auto at = says.find("PATH"); at != std::string::npos) says.replace(at, 4, pty.SlavePath());
        EXPECT_NE(OpenFailureExplanation(failure).find(says), std::string::npos) << OpenFailureExplanation(failure);
        EXPECT_EQ(OpenFailureExplanation(failure).find("brltty"), std::string::npos) << OpenFailureExplanation(failure);
        EXPECT_EQ(OpenFailureExplanation(failure).find("Unplug"), std::string::npos) << OpenFailureExplanation(failure);
    }
}

// Odd paths given with --port, and what the box's second paragraph says.
// Nothing that is not a character device is opened at all.
TEST(SerialPortOpenFailure, OddNamedPaths_SayWhatThePathIs)
{
    TempDir dir;
    const std::string base = dir.Path().string();
    std::ofstream(base + "/file") << "not a port\n";
    ASSERT_EQ(::mkfifo((base + "/fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(base + "/gone", base + "/dangling");
    std::filesystem::create_directory(base + "/dir");
    const std::string advice = " Give --port the radio's serial device, such as /dev/ttyUSB0.";
    const std::string missing = " does not exist. Check the path given with --port, and that the cable is connected.";
    struct Case {
        std::string path;
        OpenFailure::Reason reason;
        std::string says;
    };
    const std::vector<Case> cases = {
        {base + "/ttyUSB9", OpenFailure::Reason::NotFound, base + "/ttyUSB9" + missing},
        {base + "/dangling", OpenFailure::Reason::NotFound, base + "/dangling" + missing},
        {base + "/file/ttyUSB0", OpenFailure::Reason::NotFound, base + "/file/ttyUSB0" + missing},
        {base + "/file", OpenFailure::Reason::NotSerialPort, base + "/file is not a serial port: it is a regular file." + advice},
        {base + "/dir", OpenFailure::Reason::NotSerialPort, base + "/dir is not a serial port: it is a directory." + advice},
        {base + "/fifo", OpenFailure::Reason::NotSerialPort, base + "/fifo is not a serial port: it is a FIFO." + advice},
        {"/dev/null", OpenFailure::Reason::NotSerialPort, "/dev/null is not a serial port: it is a device that is not a terminal." + advice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CSerialPort::Options options;
        options.fixedPath = c.path;
        CSerialPort port(options);
        EXPECT_FALSE(port.Open(nullptr));
        const OpenFailure failure = port.LastOpenFailure();
        EXPECT_EQ(failure.reason, c.reason);
        EXPECT_EQ(OpenFailureExplanation(failure), c.says);
        port.Close();
        EXPECT_FALSE(port.IsOpen());
    }
    // The FIFO was never opened: a writer would find no reader.
    EXPECT_EQ(::open((base + "/fifo").c_str(), O_WRONLY | O_NONBLOCK), -1);
    EXPECT_EQ(errno, ENXIO);
}

// The line settings fail on a tty that has been hung up: the port stays open
// until Close, as for any configuration failure.
TEST(SerialPortOpenFailure, LineSettingsRefused_ConfigFailedAndHandleKeptUntilClose)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    PreopenedOpener opener(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    pty.CloseMaster();
    CSerialPort::Options options;
    options.fixedPath = "/dev/tty";  // any character device: it is not what gets opened
    options.platform = WithOpener(opener);
    CSerialPort port(options);

    EXPECT_FALSE(port.Open(nullptr));
    EXPECT_EQ(port.LastOpenFailure().reason, OpenFailure::Reason::ConfigFailed);
    ASSERT_GE(opener.fd, 0);
    EXPECT_TRUE(port.IsOpen());
    EXPECT_NE(fcntl(opener.fd, F_GETFD), -1);

    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(fcntl(opener.fd, F_GETFD), -1);
}

}  // namespace
}  // namespace trelvik
