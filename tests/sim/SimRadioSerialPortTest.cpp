// The simulated radio behind the tool's own serial port: what the jobs and the
// window will stand on.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/Frame.h"
#include "protocol/ReplyParser.h"
#include "serial/CSerialPort.h"
#include "sim/SimRadio.h"

namespace trelvik::sim {
namespace {

using namespace std::chrono_literals;

// Feeds every byte the port delivers to the tool's reply parser and keeps the
// reply codes the tool acts on.
class ParsingOwner : public SerialOwner {
public:
    // The port may split a reply over several calls, so parser_ carries its state from one call to
    // the next. Only this method touches the parser, which is why it is fed outside the lock.
    void OnSerialBytes(std::span<const std::uint8_t> bytes, int, std::stop_token) override
    {
        for (const std::uint8_t byte : bytes) {
            parser_.FeedByte(byte);
            if (const Reply* reply = parser_.CompletedReply()) {
                // The code and the block change under one lock, so a reader that has been given
                // ReplyData finds that reply's block already in place.
                std::lock_guard lock(mutex_);
                codes_.push_back(reply->code);
                if (reply->code == ReplyData) block_ = reply->block;
                arrived_.notify_all();
            }
        }
    }

    // Returns a copy made under the lock. The block is all zeros until the first data reply has
    // come.
    BlockBytes LastBlock()
    {
        std::lock_guard lock(mutex_);
        return block_;
    }

    // The next reply code, or 0 if none came in time.
    int NextCode(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        // The wait compares counts, not events, so a reply that landed before the call is handed
        // out at once. After a timeout taken_ stays put, and a late reply goes to the next call.
        if (!arrived_.wait_for(lock, timeout, [&] { return taken_ < codes_.size(); })) return 0;
        return codes_[taken_++];
    }

private:
    ReplyParser parser_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<int> codes_;
    BlockBytes block_{};
    std::size_t taken_ = 0;
};

class FailingReporter : public ErrorReporter {
public:
    // Any failure the port reports fails the test, even if the replies themselves come out right.
    void ReportError(const PortFailure& failure, std::stop_token) override { ADD_FAILURE() << failure.systemText; }
};

TEST(SimRadioSerialPortTest, PingEnterTuningModeReadBlock_TheRadiosBlockArrives)
{
    SimRadio radio;
    ASSERT_TRUE(radio.Start());
    CSerialPort::Options options;
    options.fixedPath = radio.PortPath();
    CSerialPort port(options);
    FailingReporter reporter;
    port.SetErrorReporter(&reporter);
    ParsingOwner owner;
    ASSERT_TRUE(port.Open(&owner)) << port.LastOpenFailure().detail;
    ASSERT_TRUE(port.StartMonitor());

    const Command sequence[] = {Command::Ping, Command::EnterTuningMode, Command::ReadBlock};
    for (Command command : sequence) {
        const CommandSpec& entry = CommandInfo(command);
        SCOPED_TRACE(entry.name);
        // Only the block access form gets a payload here; Ping and EnterTuningMode are built with
        // an empty one.
        const auto payload = entry.form == PayloadForm::BlockAccess ? ReadBlockPayload() : std::vector<std::uint8_t>{};
        const auto frame = BuildFrame(command, payload);
        port.RequestWrite(frame.data(), frame.size());
        // Waiting here keeps the commands strictly one at a time, each with its own timeout from
        // the command table.
        EXPECT_EQ(owner.NextCode(std::chrono::milliseconds(entry.firstTimeoutMs)), entry.awaitedReply);
    }
    port.Close();

    EXPECT_EQ(owner.LastBlock(), kDemoBlock);
    EXPECT_TRUE(radio.State().tuningMode);
    std::vector<std::uint8_t> codes;
    for (const auto& frame : radio.Frames()) {
        EXPECT_TRUE(frame.checksumOk);
        codes.push_back(frame.Code());
    }
    // One frame per command, in the order sent: a repeated command would add a code and fail the
    // comparison.
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{0x92, 0x40, 0x02}));
}

}  // namespace
}  // namespace trelvik::sim
