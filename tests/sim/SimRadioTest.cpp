// The simulated radio, driven through its pty path with plain POSIX calls, as
// the tool's serial port would drive it.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/Frame.h"
#include "protocol/ReplyParser.h"
#include "sim/SimRadio.h"

namespace trelvik::sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Splits at white space and reads each cell in base 16, so "01 80" gives the bytes 0x01 and 0x80,
// and "" gives no bytes. A cell that does not begin with a hex number makes std::stoul throw.
Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    std::istringstream in(hex);
    std::string cell;
    while (in >> cell) bytes.push_back(static_cast<std::uint8_t>(std::stoul(cell, nullptr, 16)));
    return bytes;
}

// Gives upper-case pairs with one space between and none at the end, the same form as the
// constants below, so tests can compare frames as text and a failure prints readable bytes. No
// bytes give "".
std::string ToHex(const Bytes& bytes)
{
    std::string text;
    // Two hex digits, the space and the terminating zero.
    char cell[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned>(b));
        text += cell;
    }
    if (!text.empty()) text.pop_back();
    return text;
}

// The reply codes the tool's parser reports for a byte stream, in order; the
// block of the last data reply in `block`.
std::vector<int> ParsedCodes(const Bytes& bytes, BlockBytes* block = nullptr)
{
    // A new parser for every call, so a broken reply in one stream cannot affect the reading of
    // the next.
    ReplyParser parser;
    std::vector<int> codes;
    for (std::uint8_t b : bytes) {
        parser.FeedByte(b);
        if (const Reply* reply = parser.CompletedReply()) {
            codes.push_back(reply->code);
            if (reply->code == ReplyData && block != nullptr) *block = reply->block;
        }
    }
    return codes;
}

// The tool's end of the line: the slave side, raw, non-blocking.
class Line {
public:
    explicit Line(const std::string& path)
    {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal; O_NONBLOCK makes a
        // read with nothing waiting return instead of hanging the test.
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            // Raw mode matters for the bytes used here: a terminal in its usual mode takes 04 as
            // end of file and 13 as "stop output", may echo input back, and translates line ends.
            termios tio{};
            ::tcgetattr(fd_, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Line()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

    void Send(const Bytes& bytes) const
    {
        // A short write counts as a failure. The assertion leaves only this method, so the calling
        // test goes on and then fails on the missing reply as well.
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Bytes until `count` have come or `timeout` has passed.
    Bytes Receive(std::size_t count, std::chrono::milliseconds timeout) const
    {
        Bytes got;
        // The deadline is fixed once for the whole call, so bytes that trickle in do not extend
        // it.
        const auto deadline = Clock::now() + timeout;
        while (got.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left <= 0ms) break;
            pollfd pfd{fd_, POLLIN, 0};
            // The cast above drops fractions of a millisecond, hence the + 1: with 1.7 ms left,
            // poll waits 2 ms. A poll that times out or is interrupted goes back to the deadline
            // check.
            if (::poll(&pfd, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
            if (!(pfd.revents & POLLIN)) break;
            std::uint8_t buffer[256];
            // Never reads past `count`; what is left over stays in the line for the next call,
            // where ReceiveExactly looks for it.
            const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    // `count` bytes, then whatever else comes within `quiet`: a reply and
    // anything that should not have followed it.
    Bytes ReceiveExactly(std::size_t count, std::chrono::milliseconds quiet = 100ms) const
    {
        // The 2 s is only an upper limit, as Receive returns once `count` bytes are there. The
        // second call normally waits out all of `quiet`, so each successful exchange takes at
        // least 100 ms by default. Tests that measure line time call Receive directly for that
        // reason.
        Bytes got = Receive(count, 2s);
        const Bytes more = Receive(64, quiet);
        got.insert(got.end(), more.begin(), more.end());
        return got;
    }

    // `replyLength` is what the test expects, not a limit: extra bytes within the quiet time are
    // returned too and make the comparison fail.
    Bytes Exchange(const Bytes& frame, std::size_t replyLength) const
    {
        Send(frame);
        return ReceiveExactly(replyLength);
    }

private:
    int fd_ = -1;
};

// Replies and command frames as they stand on the wire.
const std::string kAck = "01 80 06 E9 FA 04";
const std::string kPingReply = "01 80 93 00 01 00 58 8F 04";
const std::string kPing = "01 72 92 74 EF 04";
const std::string kEnterTuningMode = "01 72 40 81 70 04";
const std::string kReadBlock = "01 72 02 30 00 00 1C 4D C0 04";

// A block of 0x01 and 0x04 only: every data byte looks like a start or end byte.
const std::array<std::uint8_t, 28> kControlByteBlock = [] {
    // Even positions get 01 and odd ones 04, 14 pairs in all. A receiver that looked for the end
    // byte instead of counting the length would cut the frame at the second data byte.
    std::array<std::uint8_t, 28> block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = i % 2 == 0 ? 0x01 : 0x04;
    return block;
}();
// 38 bytes: 7 up to and including the length 1C (28), the 28 data bytes, 2 of checksum and the end
// byte. The data reply below has the same layout.
const std::string kWriteControlByteBlock =
    "01 72 01 30 00 00 1C 01 04 01 04 01 04 01 04 01 04 01 04 01 04 01 04 01 04 01 04 01 04 01 04 01 04 "
    "01 04 CF 0A 04";
const std::string kControlByteDataReply =
    "01 80 03 30 00 00 1C 01 04 01 04 01 04 01 04 01 04 01 04 01 04 01 04 01 04 01 04 01 04 01 04 01 04 "
    "01 04 C0 D4 04";

class SimRadioTest : public ::testing::Test {
protected:
    // The radio has to be started before its port path can be opened. A failed assertion here
    // keeps the test body from running, so tests may use `line` without checking it.
    void SetUp() override
    {
        ASSERT_TRUE(radio.Start());
        line = std::make_unique<Line>(radio.PortPath());
        ASSERT_TRUE(line->IsOpen()) << radio.PortPath();
    }

    // Declared before `line`, so it is destroyed after it: the tool's end is closed while the
    // radio still exists.
    SimRadio radio;
    std::unique_ptr<Line> line;
};

// Runs all rows against one radio, in order, so what a row changes still holds for the rows after
// it. Each reply is checked twice: byte for byte against the row, and through the tool's parser
// against the reply its command table awaits.
TEST_F(SimRadioTest, EachCommand_AnsweredWithAwaitedReply)
{
    // Gives the ReadBlock row a known answer; that row comes before the WriteBlock row.
    radio.SetBlock(kControlByteBlock);
    struct Row {
        const char* note;
        std::string frame;
        std::string reply;
    };
    const Row rows[] = {
        {"Ping", kPing, kPingReply},
        {"EnterTuningMode", kEnterTuningMode, kAck},
        {"ReadBlock: data reply with the block", kReadBlock, kControlByteDataReply},
        {"WriteBlock of 01/04 bytes", kWriteControlByteBlock, kAck},
        {"ExitTuningMode", "01 72 72 93 E1 04", kAck},
        {"TransmitOn", "01 72 84 00 01 00 45 21 04", kAck},
        {"TransmitOff", "01 72 82 64 6E 04", kAck},
        {"SetTestChannel 433.5 MHz, high power", "01 72 42 00 09 00 69 D5 C0 69 D5 C0 01 00 9E 14 04", kAck},
        {"SetPowerLive high, code 42, selector 11", "01 72 44 00 03 01 2A 0B 2B 0B 04", kAck},
        {"SetPotLive 60: checksum high byte is 04", "01 72 65 00 02 00 3C 04 E7 04", kAck},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        const Bytes reply = line->Exchange(FromHex(row.frame), FromHex(row.reply).size());
        EXPECT_EQ(ToHex(reply), row.reply);
        // Byte 2 of a frame, after 01 72, is the command code.
        const CommandSpec* entry = FindCommand(FromHex(row.frame)[2]);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(ParsedCodes(reply), std::vector<int>{entry->awaitedReply});
    }
    // One recorded frame per row shows that no frame was split at a 01 or 04 inside it, and none
    // was recorded twice.
    EXPECT_EQ(radio.Frames().size(), std::size(rows));
}

// The order of the rows matters: TransmitOff and ExitTuningMode come last because clearing a flag
// proves something only after an earlier row has set it.
TEST_F(SimRadioTest, Commands_ChangeRadioStateBeforeTheReply)
{
    struct Row {
        const char* note;
        std::string frame;
        std::function<void(const RadioState&)> check;
    };
    const Row rows[] = {
        {"EnterTuningMode", kEnterTuningMode, [](const RadioState& s) { EXPECT_TRUE(s.tuningMode); }},
        {"TransmitOn", "01 72 84 00 01 00 45 21 04", [](const RadioState& s) { EXPECT_TRUE(s.transmitting); }},
        {"SetTestChannel 433.5 MHz, high power", "01 72 42 00 09 00 69 D5 C0 69 D5 C0 01 00 9E 14 04",
         [](const RadioState& s) {
             // The payload carries the frequency twice. Read high byte first, 69 D5 C0 is
             // 6,936,000, which is 433.5 MHz in steps of 62.5 Hz.
             EXPECT_EQ(ToHex(Bytes(s.testChannel.begin(), s.testChannel.end())), "69 D5 C0 69 D5 C0");
             EXPECT_EQ(s.testPowerLevel, 1);
         }},
        {"SetPowerLive high, code 42, selector 11", "01 72 44 00 03 01 2A 0B 2B 0B 04",
         [](const RadioState& s) {
             // The payload 01 2A 0B in order: level 1, code 0x2A = 42, selector 0x0B = 11.
             EXPECT_EQ(s.livePowerLevel, 1);
             EXPECT_EQ(s.livePowerCode, 42);
             EXPECT_EQ(s.liveSelector, 11);
         }},
        {"SetPotLive 1: payload byte is 01", "01 72 65 00 02 00 01 EE 81 04",
         [](const RadioState& s) { EXPECT_EQ(s.livePot, 1); }},
        {"TransmitOff", "01 72 82 64 6E 04", [](const RadioState& s) { EXPECT_FALSE(s.transmitting); }},
        {"ExitTuningMode", "01 72 72 93 E1 04", [](const RadioState& s) { EXPECT_FALSE(s.tuningMode); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.note);
        // 6 is the length of the ACK, which every command in this table is answered with.
        EXPECT_EQ(ToHex(line->Exchange(FromHex(row.frame), 6)), kAck);
        row.check(radio.State());
    }
}

TEST_F(SimRadioTest, WriteBlockThenReadBlock_ReturnsTheWrittenBlock)
{
    EXPECT_EQ(ToHex(line->Exchange(FromHex(kWriteControlByteBlock), 6)), kAck);
    EXPECT_EQ(radio.State().block, kControlByteBlock);
    // The count shows that the write was carried out once, which the block's contents alone could
    // not tell.
    EXPECT_EQ(radio.State().writeCount, 1);

    // Starts as zeros, so the comparison below holds only if the parser really delivered a block.
    BlockBytes block{};
    const Bytes reply = line->Exchange(FromHex(kReadBlock), 38);
    EXPECT_EQ(ParsedCodes(reply, &block), std::vector<int>{ReplyData});
    EXPECT_EQ(block, kControlByteBlock);
}

// A frame with a wrong length field is still answered, with a NAK: after the reply code 15 come
// the error code 00 02, the checksum and the end byte. The command itself must leave the
// transmitter off.
TEST_F(SimRadioTest, PayloadHeaderWrong_NakAndNoEffect)
{
    // TransmitOn whose length field says 2 while the frame carries 1 byte.
    EXPECT_EQ(ToHex(line->Exchange(FromHex("01 72 84 00 02 00 6F 49 04"), 8)), "01 80 15 00 02 B2 54 04");
    EXPECT_FALSE(radio.State().transmitting);
}

// `reply` and `parsed` are kept apart because a damaged reply reaches the line as bytes while the
// parser reports no code for it.
struct FaultRow {
    const char* name;
    Fault fault;
    std::string reply;        // what reaches the line, "" for nothing
    std::vector<int> parsed;  // what the tool's parser makes of it
    bool tuningModeAfter;     // whether EnterTuningMode took effect
};

// GoogleTest finds this by argument type and prints the row's name; without it a failure would
// show the struct as raw bytes.
void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class SimRadioFaultTest : public SimRadioTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(SimRadioFaultTest, EnterTuningModeUnderFault_ReplyAndStateAsFaultSays)
{
    const FaultRow& row = GetParam();
    radio.SetFault(Command::EnterTuningMode, row.fault);

    const auto sent = Clock::now();
    line->Send(FromHex(kEnterTuningMode));
    const std::size_t expected = FromHex(row.reply).size();
    // Silence is checked by waiting 300 ms for a single byte. ReceiveExactly(0) would listen for
    // only the 100 ms quiet time.
    const Bytes got = expected == 0 ? line->Receive(1, 300ms) : line->ReceiveExactly(expected);
    const auto took = Clock::now() - sent;

    EXPECT_EQ(ToHex(got), row.reply);
    EXPECT_EQ(ParsedCodes(got), row.parsed);
    EXPECT_EQ(radio.State().tuningMode, row.tuningModeAfter);
    // The time includes the 100 ms quiet wait. The 300 ms of the Delay row is well above that, so
    // an ACK sent at once would normally finish too early and fail here.
    EXPECT_GE(took, row.fault.delay);
    // The command is recorded under every fault in the table, including those that keep it from
    // taking effect.
    EXPECT_EQ(radio.CountFrames(Command::EnterTuningMode), 1u);
}

// `carryOut` decides whether a command takes effect although its normal reply is withheld: the
// Silent rows expect tuning mode off without it and on with it. GarbageBefore and Delay still
// deliver the ACK, and their rows expect the effect with `carryOut` left false.
Fault MakeFault(FaultKind kind, bool carryOut = false)
{
    Fault fault;
    fault.kind = kind;
    fault.carryOut = carryOut;
    return fault;
}

// The code goes out high byte first: 0x0102 is 01 02 on the line.
Fault NakFault(std::uint16_t code, bool carryOut)
{
    Fault fault = MakeFault(FaultKind::Nak, carryOut);
    fault.nakCode = code;
    return fault;
}

// Leaves `carryOut` false, so the radio sends the wrong reply and does not act on the command.
Fault OtherReplyFault(std::uint8_t code)
{
    Fault fault = MakeFault(FaultKind::OtherReply);
    fault.otherCode = code;
    return fault;
}

// The reply itself is the normal one; only its time changes.
Fault DelayFault(std::chrono::milliseconds delay)
{
    Fault fault = MakeFault(FaultKind::Delay);
    fault.delay = delay;
    return fault;
}

// The lambda at the end names each test after its row, so row names must be unique and made of
// characters a GoogleTest name allows. A new row needs both the bytes on the line and what the
// parser makes of them.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimRadioFaultTest,
    ::testing::Values(
        FaultRow{"Silent", MakeFault(FaultKind::Silent), "", {}, false},
        FaultRow{"SilentCarriedOut", MakeFault(FaultKind::Silent, true), "", {}, true},
        // NAK with error code 01 02.
        FaultRow{"Nak", NakFault(0x0102, false), "01 80 15 01 02 AB 8C 04", {ReplyNak}, false},
        FaultRow{"NakCarriedOut", NakFault(0x0102, true), "01 80 15 01 02 AB 8C 04", {ReplyNak}, true},
        // A Ping reply where an ACK is awaited.
        FaultRow{"OtherReply", OtherReplyFault(ReplyPing), kPingReply, {ReplyPing}, false},
        // ACK with its checksum low byte inverted (FA -> 05).
        FaultRow{"CorruptChecksum", MakeFault(FaultKind::CorruptChecksum), "01 80 06 E9 05 04", {}, false},
        // The first half of the ACK.
        FaultRow{"Truncated", MakeFault(FaultKind::Truncated), "01 80 06", {}, false},
        // The default garbage, with a start byte in it, then the ACK.
        FaultRow{"GarbageBefore", MakeFault(FaultKind::GarbageBefore), "55 01 13 80 04 " + kAck, {ReplyAck}, true},
        FaultRow{"Delay", DelayFault(300ms), kAck, {ReplyAck}, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Covers both lifetimes of a fault: with count 2 it swallows two pings and the third is answered;
// without a count it lasts until ClearFaults.
TEST_F(SimRadioTest, CountLimitedFault_ExpiresAfterItsCount)
{
    Fault twice = MakeFault(FaultKind::Silent);
    twice.count = 2;
    radio.SetFault(Command::Ping, twice);
    for (int i = 0; i < 2; ++i) {
        line->Send(FromHex(kPing));
        EXPECT_EQ(ToHex(line->Receive(1, 300ms)), "") << "ping " << i;
    }
    EXPECT_EQ(ToHex(line->Exchange(FromHex(kPing), 9)), kPingReply);

    // Without a count the fault holds until cleared.
    radio.SetFault(Command::Ping, MakeFault(FaultKind::Silent));
    for (int i = 0; i < 3; ++i) {
        line->Send(FromHex(kPing));
        EXPECT_EQ(ToHex(line->Receive(1, 200ms)), "") << "ping " << i;
    }
    radio.ClearFaults();
    EXPECT_EQ(ToHex(line->Exchange(FromHex(kPing), 9)), kPingReply);
    // 2 + 1 pings in the first part and 3 + 1 in the second: the unanswered ones are recorded too.
    EXPECT_EQ(radio.CountFrames(Command::Ping), 7u);
}

// The damaged frame gets no reply at all, not even a NAK, yet it stays in the record with
// checksumOk false. The good Ping after it shows that the radio is still in step with the line.
TEST_F(SimRadioTest, BadChecksumFrame_RecordedAndNotAnswered)
{
    const auto before = Clock::now();
    // Ping with its checksum low byte off by one.
    line->Send(FromHex("01 72 92 74 EE 04"));
    EXPECT_EQ(ToHex(line->Receive(1, 300ms)), "");
    EXPECT_EQ(ToHex(line->Exchange(FromHex(kPing), 9)), kPingReply);

    const auto frames = radio.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(ToHex(frames[0].bytes), "01 72 92 74 EE 04");
    EXPECT_FALSE(frames[0].checksumOk);
    EXPECT_TRUE(frames[1].checksumOk);
    // Frames carry the time they were taken in, on the same steady clock, so they can be compared
    // with the test's own times.
    EXPECT_GE(frames[0].at, before);
    EXPECT_GE(frames[1].at, frames[0].at);
}

TEST_F(SimRadioTest, GarbageAndFramesInOneWrite_EachFrameFoundByLength)
{
    // Garbage with a start byte and a false 01 72 header, Ping, SetPotLive 60
    // (checksum high byte 04), two stray end bytes, EnterTuningMode.
    line->Send(FromHex("FF 01 13 01 72 55 " + kPing + " 01 72 65 00 02 00 3C 04 E7 04 04 04 " + kEnterTuningMode));
    // 9 bytes for the Ping reply and 6 for each of the two ACKs; the garbage and the stray end
    // bytes draw no answer.
    EXPECT_EQ(ToHex(line->ReceiveExactly(21)), kPingReply + " " + kAck + " " + kAck);

    std::vector<std::string> frames;
    for (const auto& frame : radio.Frames()) frames.push_back(ToHex(frame.bytes));
    // Only whole frames are recorded, without the garbage between them. A search for the first 04
    // would have cut SetPotLive at the high byte of its checksum.
    EXPECT_EQ(frames, (std::vector<std::string>{kPing, "01 72 65 00 02 00 3C 04 E7 04", kEnterTuningMode}));
    EXPECT_EQ(radio.State().livePot, 60);
}

TEST_F(SimRadioTest, StalePartialFrame_DoesNotSwallowTheNextFrame)
{
    // The start of a ReadBlock frame that never goes on.
    line->Send(FromHex("01 72 02 30"));
    // The pause must be longer than kFrameGap, after which the radio gives up on an unfinished
    // frame. Without it the 4 bytes sent and the 6 of the Ping would add up to the 10 bytes of a
    // ReadBlock, and the Ping would be lost.
    std::this_thread::sleep_for(kFrameGap * 2);
    EXPECT_EQ(ToHex(line->Exchange(FromHex(kPing), 9)), kPingReply);
}

TEST_F(SimRadioTest, PortClosedAndReopened_StillAnswered)
{
    // The reset closes the old descriptor first. Assigning the new Line straight away would open
    // the port again before the old one was closed, and the radio would never see it without a
    // user.
    line.reset();
    line = std::make_unique<Line>(radio.PortPath());
    ASSERT_TRUE(line->IsOpen());
    EXPECT_EQ(ToHex(line->Exchange(FromHex(kPing), 9)), kPingReply);
}

// After a hang-up the tool's open descriptor reports the hang-up, and reads
// end (0 or EIO).
void ExpectHungUp(const Line& port, const std::string& path)
{
    // poll reports POLLHUP without being asked for it, so POLLIN is enough here. The wait of up to
    // 1 s lets callers check for a hang-up that is still on its way.
    pollfd pfd{port.Fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 1000), 1);
    EXPECT_TRUE(pfd.revents & POLLHUP) << "revents " << pfd.revents;
    std::uint8_t byte;
    const ssize_t n = ::read(port.Fd(), &byte, 1);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << "read " << n << " errno " << errno;
    // Cleared so that the ENOENT below can only come from this open, not from the read before it.
    errno = 0;
    EXPECT_LT(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(SimRadioTest, HangUpThenComeBack_PathVanishesThenServesAgain)
{
    // Kept from before the hang-up, to check that the radio comes back under the same path.
    const std::string path = radio.PortPath();
    radio.HangUp();
    EXPECT_TRUE(radio.IsHungUp());
    ExpectHungUp(*line, path);

    ASSERT_TRUE(radio.ComeBack());
    EXPECT_FALSE(radio.IsHungUp());
    EXPECT_EQ(radio.PortPath(), path);
    // A descriptor that was hung up does not recover, so the tool has to open the path anew.
    line = std::make_unique<Line>(path);
    ASSERT_TRUE(line->IsOpen());
    EXPECT_EQ(ToHex(line->Exchange(FromHex(kPing), 9)), kPingReply);
}

TEST_F(SimRadioTest, HangUpFaultCarriedOut_UnpluggedAfterActing)
{
    radio.SetFault(Command::EnterTuningMode, MakeFault(FaultKind::HangUp, true));
    line->Send(FromHex(kEnterTuningMode));
    // Waits for the hang-up, which comes in place of a reply. The state checks after it rely on
    // that wait, as the radio acts before it unplugs.
    ExpectHungUp(*line, radio.PortPath());
    EXPECT_TRUE(radio.IsHungUp());
    EXPECT_TRUE(radio.State().tuningMode);
    EXPECT_EQ(radio.CountFrames(Command::EnterTuningMode), 1u);
}

// Uses Receive, not ReceiveExactly: the 100 ms quiet wait would count towards `took` and hide a
// reply sent far too fast.
TEST_F(SimRadioTest, PacedDataReply_NoFasterThanItsLineTime)
{
    radio.SetPaced(true);
    const auto sent = Clock::now();
    line->Send(FromHex(kReadBlock));
    const Bytes reply = line->Receive(38, 2s);
    const auto took = Clock::now() - sent;
    EXPECT_EQ(reply.size(), 38u);
    EXPECT_EQ(ParsedCodes(reply), std::vector<int>{ReplyData});
    // 38 bytes of 130 us each; one byte of slack for where the clock starts.
    EXPECT_GE(took, kByteTime * 37);
}

TEST_F(SimRadioTest, PacedCommand_ActedOnOnlyAfterItsOwnLineTime)
{
    radio.SetPaced(true);
    const auto sent = Clock::now();
    // WriteBlock: 38 bytes in, a 6-byte ACK out.
    line->Send(FromHex(kWriteControlByteBlock));
    const Bytes reply = line->Receive(6, 2s);
    const auto took = Clock::now() - sent;
    EXPECT_EQ(ToHex(reply), kAck);
    const auto frames = radio.Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The record's time is when the whole frame has passed over the line: 38 bytes of 130 us, or
    // 4.94 ms after sending at the earliest.
    EXPECT_GE(frames[0].at - sent, kByteTime * 38);
    // 38 bytes in and 6 out, less one byte of slack: 43 byte times, 5.59 ms.
    EXPECT_GE(took, kByteTime * (38 + 6 - 1));
}

TEST_F(SimRadioTest, PacedBackToBackCommands_EachWaitsForTheLineAfterThePrevious)
{
    radio.SetPaced(true);
    const auto sent = Clock::now();
    // Two frames in one write: the second is on the line only after the first.
    line->Send(FromHex(kReadBlock + " " + kWriteControlByteBlock));
    // The data reply has 38 bytes and the ACK 6. Receive may return them in pieces, but the order
    // is kept.
    const Bytes replies = line->Receive(38 + 6, 2s);
    EXPECT_EQ(ParsedCodes(replies), (std::vector<int>{ReplyData, ReplyAck}));
    const auto frames = radio.Frames();
    ASSERT_EQ(frames.size(), 2u);
    // 10 bytes of ReadBlock and then 38 of WriteBlock make 48 byte times, 6.24 ms. If the second
    // frame were timed from the start of the write, it could pass after 38.
    EXPECT_GE(frames[1].at - sent, kByteTime * (10 + 38));
}

// Replies can be put on the line without any command, and sending them leaves no trace in the
// record of received frames.
TEST_F(SimRadioTest, Unsolicited_BytesArriveUnasked)
{
    radio.SendUnsolicited(FromHex(kAck));
    EXPECT_EQ(ToHex(line->ReceiveExactly(6)), kAck);
    EXPECT_TRUE(radio.Frames().empty());
}

}  // namespace
}  // namespace trelvik::sim
