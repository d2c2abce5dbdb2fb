// The Windows serial port under Wine, against the Linux simulated radio on a
// pseudo-terminal that Wine sees as COMn (with_sim_com_port.sh sets it up):
// the radio's replies through the real Win32 serial calls, the exclusive
// opening, the line settings, and the radio unplugged and plugged in again.

#include "serial/CSerialPort.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>
#include <thread>

#include "protocol/Frame.h"
#include "protocol/ReplyParser.h"
#include "serial/windows/PlatformHooks.h"
#include "sim/SimRadio.h"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class Recorder final : public SerialOwner, public ErrorReporter {
public:
    void OnSerialBytes(std::span<const std::uint8_t> bytes, int /*portNumber*/, std::stop_token /*stop*/) override
    {
        std::lock_guard lock(mutex_);
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        cv_.notify_all();
    }
    void ReportError(const PortFailure& failure, std::stop_token /*stop*/) override
    {
        std::lock_guard lock(mutex_);
        errors_.push_back(failure);
        cv_.notify_all();
    }
    template <typename Pred>
    bool WaitFor(Pred done, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return done(bytes_, errors_); });
    }
    std::vector<std::uint8_t> Bytes()
    {
        std::lock_guard lock(mutex_);
        return bytes_;
    }
    std::vector<PortFailure> Errors()
    {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        bytes_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::uint8_t> bytes_;
    std::vector<PortFailure> errors_;
};

class PortOnSimulatedRadio : public ::testing::Test {
protected:
    void SetUp() override
    {
        com = Env("TRELVIK_TEST_COM");
        ASSERT_FALSE(com.empty()) << "run through with_sim_com_port.sh, which makes the simulated radio COMn";
        port = MakePort();
    }

    std::unique_ptr<CSerialPort> MakePort()
    {
        CSerialPort::Options options;
        options.fixedPath = com;
        auto made = std::make_unique<CSerialPort>(options);
        made->SetErrorReporter(&recorder);
        return made;
    }

    // A command line for the simulator (hangup, comeback, unsolicited ...).
    void Sim(const std::string& command)
    {
        std::ofstream control(Env("TRELVIK_TEST_SIM_CONTROL"), std::ios::app);
        control << command << "\n";
    }

    std::string SimLog()
    {
        std::ifstream log(Env("TRELVIK_TEST_SIM_LOG"));
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

    // Sends a command frame and feeds what comes back to the parser until
    // it reports `awaited` (or the time is up).
    bool Exchange(Command command, std::vector<std::uint8_t> payload, int awaited)
    {
        recorder.Clear();
        const auto frame = BuildFrame(command, payload);
        port->RequestWrite(frame.data(), frame.size());
        std::size_t fed = 0;
        bool seen = false;
        recorder.WaitFor(
            [&](const std::vector<std::uint8_t>& bytes, const std::vector<PortFailure>&) {
                for (; fed < bytes.size() && !seen; ++fed) seen = parser.FeedByte(bytes[fed]) == awaited;
                return seen;
            },
            2s);
        return seen;
    }

    std::string com;
    Recorder recorder;
    ReplyParser parser;
    std::unique_ptr<CSerialPort> port;
};

TEST_F(PortOnSimulatedRadio, ReadSequence_FramesGoOutWholeAndRepliesComeBackInOrder)
{
    ASSERT_TRUE(port->Open(&recorder)) << port->LastOpenFailure().detail;
    ASSERT_TRUE(port->StartMonitor());
    EXPECT_EQ(port->DevicePath(), com);
    EXPECT_EQ("COM" + std::to_string(port->PortNumber()), com);

    EXPECT_TRUE(Exchange(Command::Ping, {}, ReplyPing));
    EXPECT_TRUE(Exchange(Command::EnterTuningMode, {}, ReplyAck));
    // The data reply is longer than a one-byte read: it must arrive whole.
    EXPECT_TRUE(Exchange(Command::ReadBlock, ReadBlockPayload(), ReplyData));
    ASSERT_NE(parser.CompletedReply(), nullptr);
    EXPECT_EQ(parser.CompletedReply()->block, sim::kDemoBlock);
    port->Close();
    EXPECT_FALSE(port->IsOpen());
    EXPECT_THAT(SimLog(), HasSubstr("rx 01 72 92 74 EF 04  (Ping)"));
    EXPECT_THAT(recorder.Errors(), ::testing::IsEmpty());
}

TEST_F(PortOnSimulatedRadio, MoreThan128BytesAtOnce_ReachTheOwnerAllAndInOrder)
{
    ASSERT_TRUE(port->Open(&recorder));
    ASSERT_TRUE(port->StartMonitor());
    std::vector<std::uint8_t> sent;
    std::string command = "unsolicited";
    for (int i = 0; i < 300; ++i) {
        sent.push_back(static_cast<std::uint8_t>(i * 7));
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", sent.back());
        command += hex;
    }
    Sim(command);
    recorder.WaitFor([&](const auto& bytes, const auto&) { return bytes.size() >= sent.size(); }, 3s);
    EXPECT_EQ(recorder.Bytes(), sent);
}

TEST_F(PortOnSimulatedRadio, SecondOpening_IsRefusedAsBusyUntilTheFirstCloses)
{
    ASSERT_TRUE(port->Open(&recorder));
    auto second = MakePort();
    EXPECT_FALSE(second->Open(&recorder));
    EXPECT_EQ(second->LastOpenFailure().reason, OpenFailure::Reason::Busy);
    EXPECT_FALSE(second->LastOpenFailure().detail.empty());
    port->Close();
    EXPECT_TRUE(second->Open(&recorder));
}

TEST_F(PortOnSimulatedRadio, WindowsClaimOnItsRadio_KeepsASecondWindowOutBetweenJobs)
{
    // Two windows' ports, claiming in this session's own namespace.
    const auto windowPort = [&] {
        CSerialPort::Options options;
        options.fixedPath = com;
        options.lockRadio = true;
        auto hooks = std::make_shared<PlatformHooks>();
        hooks->claimNamespace = "Local\\";
        options.platform = hooks;
        return std::make_unique<CSerialPort>(options);
    };
    auto first = windowPort();
    auto second = windowPort();
    ASSERT_TRUE(first->Open(&recorder));
    first->Close();  // between two jobs: the port is closed, the radio still the first window's
    EXPECT_FALSE(second->Open(&recorder));
    EXPECT_EQ(second->LastOpenFailure().reason, OpenFailure::Reason::InUse);
    EXPECT_TRUE(second->LastOpenFailure().holderIsTrelvik);
    first.reset();  // the first window closes
    EXPECT_TRUE(second->Open(&recorder));
}

TEST_F(PortOnSimulatedRadio, NamedPortsThatAreNoneOrMissing_SaySo)
{
    CSerialPort::Options options;
    options.fixedPath = "/dev/ttyUSB0";
    CSerialPort notCom(options);
    EXPECT_FALSE(notCom.Open(&recorder));
    EXPECT_EQ(notCom.LastOpenFailure().reason, OpenFailure::Reason::NotSerialPort);
    options.fixedPath = "COM249";
    CSerialPort missing(options);
    EXPECT_FALSE(missing.Open(&recorder));
    EXPECT_EQ(missing.LastOpenFailure().reason, OpenFailure::Reason::NotFound);
    EXPECT_TRUE(missing.LastOpenFailure().namedPath);
    EXPECT_EQ(missing.LastOpenFailure().devicePath, "COM249");
}

TEST_F(PortOnSimulatedRadio, LineSettings_8N1WithoutFlowControl)
{
    ASSERT_TRUE(port->Open(&recorder));
    port->Close();
    // The line keeps its settings after the port has closed: look at them
    // through an opening of our own.
    const std::wstring path = L"\\\\.\\" + std::wstring(com.begin(), com.end());
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DCB line{};
    line.DCBlength = sizeof line;
    ASSERT_TRUE(GetCommState(handle, &line));
    CloseHandle(handle);
    // Wine sets a speed without a Bnnn constant as 38400 with a custom
    // divisor, which a pseudo-terminal does not keep: there it reads back as
    // 38400. Windows keeps what was set.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const bool underWine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    EXPECT_EQ(line.BaudRate, underWine ? 38400u : 76800u);
    EXPECT_EQ(line.ByteSize, 8);
    EXPECT_EQ(line.Parity, NOPARITY);
    EXPECT_EQ(line.StopBits, ONESTOPBIT);
    EXPECT_FALSE(line.fOutxCtsFlow);
    EXPECT_FALSE(line.fOutX);
    EXPECT_FALSE(line.fInX);
}

TEST_F(PortOnSimulatedRadio, RadioUnplugged_ReportedOnceWithTheSystemsWords_AndBackAfterPluggingIn)
{
    ASSERT_TRUE(port->Open(&recorder));
    ASSERT_TRUE(port->StartMonitor());
    ASSERT_TRUE(Exchange(Command::Ping, {}, ReplyPing));

    Sim("hangup");
    ASSERT_TRUE(recorder.WaitFor([](const auto&, const auto& errors) { return !errors.empty(); }, 3s))
        << "the lost line was not reported";
    // The tries that follow fail the same way without a box each.
    const auto ping = BuildFrame(Command::Ping, {});
    for (int i = 0; i < 3; ++i) port->RequestWrite(ping.data(), ping.size());
    std::this_thread::sleep_for(500ms);
    const auto errors = recorder.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].operation, PortFailure::Operation::Write);
    EXPECT_NE(errors[0].error, 0);
    EXPECT_FALSE(errors[0].systemText.empty());  // the system's own words
    EXPECT_EQ(errors[0].portNumber, port->PortNumber());
    const auto start = std::chrono::steady_clock::now();
    port->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    Sim("comeback");
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(port->Open(&recorder)) << port->LastOpenFailure().detail;
    ASSERT_TRUE(port->StartMonitor());
    EXPECT_TRUE(Exchange(Command::Ping, {}, ReplyPing));
}

}  // namespace
}  // namespace trelvik
