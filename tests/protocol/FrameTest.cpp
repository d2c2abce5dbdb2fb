/*
 * Checks the serial frames sent to the radio, from payload through checksum to the finished bytes,
 * and the table that says how long to wait for each reply. Payload builders feed BuildFrame, whose
 * output is compared with frames written out in hex; the decoders then take such frames apart
 * again once PayloadFits has accepted them. Separate tests pin the checksum on known ranges and
 * the table's timeouts. The hex rows are the fixed reference: a change that breaks one changes
 * what goes over the line.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Payloads.h"
#include "ReplyFrames.h"

namespace trelvik {
namespace {

using testkit::Bytes;
using testkit::FromHex;
using testkit::ToHex;

// One command with its payload and the complete frame expected on the line, start byte, checksum
// and end byte included.
struct WorkedFrame {
    const char* note;
    Command command;
    Bytes payload;
    const char* hex;
};

// A frame is 01, 72, the command code, the payload, the checksum with its high byte first, and 04.
// Some payloads begin with a two-byte length, high byte first: pot 60 is 00 02 for the length,
// then 00 3C. The block commands carry an address and a byte count instead: 30 00, then 00 1C for
// 28 bytes. Channel bytes 62 63 80 are the 24-bit code 6448000, which at 62.5 Hz a step is 403
// MHz.
std::vector<WorkedFrame> WorkedFrames()
{
    const BlockBytes zeros{};
    return {
        {"Ping", Command::Ping, {}, "01 72 92 74 EF 04"},
        {"EnterTuningMode", Command::EnterTuningMode, {}, "01 72 40 81 70 04"},
        {"ReadBlock", Command::ReadBlock, ReadBlockPayload(), "01 72 02 30 00 00 1C 4D C0 04"},
        {"ExitTuningMode", Command::ExitTuningMode, {}, "01 72 72 93 E1 04"},
        {"TransmitOn", Command::TransmitOn, TransmitOnPayload(),
         "01 72 84 00 01 00 45 21 04"},
        {"TransmitOff", Command::TransmitOff, {}, "01 72 82 64 6E 04"},
        // Checksum high byte equals the end byte; sent unescaped.
        {"SetPotLive pot 60", Command::SetPotLive, LivePotPayload(0x3C),
         "01 72 65 00 02 00 3C 04 E7 04"},
        // Payload byte equals the start byte; sent unescaped.
        {"SetPotLive pot 1", Command::SetPotLive, LivePotPayload(0x01),
         "01 72 65 00 02 00 01 EE 81 04"},
        {"SetPotLive pot 20", Command::SetPotLive, LivePotPayload(0x14),
         "01 72 65 00 02 00 14 A9 AD 04"},
        {"SetPotLive pot 32", Command::SetPotLive, LivePotPayload(0x20),
         "01 72 65 00 02 00 20 DE 0A 04"},
        {"SetPotLive pot 0", Command::SetPotLive, LivePotPayload(0x00),
         "01 72 65 00 02 00 00 FF 08 04"},
        {"WriteBlock of an all-zero block", Command::WriteBlock, WriteBlockPayload(zeros),
         "01 72 01 30 00 00 1C "
         "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
         "5F 5C 04"},
        {"SetTestChannel F1 403 MHz, low power", Command::SetTestChannel,
         TestChannelPayloadBytes({{0x62, 0x63, 0x80, 0x62, 0x63, 0x80}, 0}),
         "01 72 42 00 09 00 62 63 80 62 63 80 00 00 41 77 04"},
        {"SetTestChannel 469.875 MHz, high power", Command::SetTestChannel,
         TestChannelPayloadBytes({{0x72, 0xB7, 0x30, 0x72, 0xB7, 0x30}, 1}),
         "01 72 42 00 09 00 72 B7 30 72 B7 30 01 00 EE 97 04"},
        {"SetTestChannel 469.875 MHz, low power", Command::SetTestChannel,
         TestChannelPayloadBytes({{0x72, 0xB7, 0x30, 0x72, 0xB7, 0x30}, 0}),
         "01 72 42 00 09 00 72 B7 30 72 B7 30 00 00 F7 4F 04"},
        {"SetPowerLive low power, code 41, selector 0", Command::SetPowerLive,
         LivePowerPayloadBytes({0, 0x29, 0}), "01 72 44 00 03 00 29 00 E5 6C 04"},
        {"SetPowerLive high power, code 63, selector 5", Command::SetPowerLive,
         LivePowerPayloadBytes({1, 0x3F, 0x05}), "01 72 44 00 03 01 3F 05 29 5C 04"},
    };
}

TEST(BuildFrame, WorkedFrames_MatchBytesAndCommandTableLength)
{
    for (const auto& row : WorkedFrames()) {
        const Bytes frame = BuildFrame(row.command, row.payload);
        // Both sides pass through ToHex, so the spacing and case of the table text do not matter
        // and a mismatch prints as readable hex.
        EXPECT_EQ(ToHex(frame), ToHex(FromHex(row.hex))) << row.note;
        // The command table states frame lengths separately from the builders; a payload changed
        // on one side only fails here.
        EXPECT_EQ(frame.size(), CommandInfo(row.command).frameLength) << row.note;
    }
}

TEST(CommandPayloads, DecodedFromTheirFrames_GiveBackWhatWasBuilt)
{
    // The two three-byte halves differ on purpose, so a decoder that read one twice or swapped
    // them would be caught.
    const TestChannelPayload channel{{0x72, 0xB7, 0x30, 0x62, 0x63, 0x80}, 1};
    const Bytes channelFrame = BuildFrame(Command::SetTestChannel, TestChannelPayloadBytes(channel));
    // The fit is asserted before each decode, so a frame of the wrong shape ends the test instead
    // of being read by the decoder.
    ASSERT_TRUE(PayloadFits(channelFrame, CommandInfo(Command::SetTestChannel)));
    EXPECT_EQ(DecodeTestChannel(channelFrame).channel, channel.channel);
    EXPECT_EQ(DecodeTestChannel(channelFrame).powerLevel, 1);

    const Bytes powerFrame = BuildFrame(Command::SetPowerLive, LivePowerPayloadBytes({1, 0x3F, 0x05}));
    ASSERT_TRUE(PayloadFits(powerFrame, CommandInfo(Command::SetPowerLive)));
    const LivePowerPayload power = DecodeLivePower(powerFrame);
    // Compared as ints, so a failure prints all three values as numbers rather than characters.
    EXPECT_EQ((std::array<int, 3>{power.powerLevel, power.code, power.selector}), (std::array<int, 3>{1, 0x3F, 0x05}));

    const Bytes potFrame = BuildFrame(Command::SetPotLive, LivePotPayload(0x3C));
    ASSERT_TRUE(PayloadFits(potFrame, CommandInfo(Command::SetPotLive)));
    EXPECT_EQ(DecodeLivePot(potFrame), 0x3C);

    BlockBytes block{};
    // Bytes A0 to BB are all distinct, so a block decoded from the wrong offset cannot match.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xA0 + i);
    const Bytes writeFrame = BuildFrame(Command::WriteBlock, WriteBlockPayload(block));
    ASSERT_TRUE(PayloadFits(writeFrame, CommandInfo(Command::WriteBlock)));
    EXPECT_EQ(ToHex(DecodeWriteBlock(writeFrame)), ToHex(block));
}

TEST(CommandPayloads, WrongLengthFieldOrBlockAddress_DoesNotFit)
{
    // A SetPotLive whose length field says 3 for a 2-byte body.
    EXPECT_FALSE(PayloadFits(FromHex("01 72 65 00 03 00 3C 04 E7 04"), CommandInfo(Command::SetPotLive)));
    // A ReadBlock at address 31 00.
    EXPECT_FALSE(PayloadFits(FromHex("01 72 02 31 00 00 1C 4D C0 04"), CommandInfo(Command::ReadBlock)));
    // A ReadBlock of 1B bytes.
    EXPECT_FALSE(PayloadFits(FromHex("01 72 02 30 00 00 1B 4D C0 04"), CommandInfo(Command::ReadBlock)));
    // The accepted frame differs from each refused ReadBlock above in a single byte, 30 against 31
    // and 1C against 1B.
    EXPECT_TRUE(PayloadFits(FromHex("01 72 02 30 00 00 1C 4D C0 04"), CommandInfo(Command::ReadBlock)));
}

TEST(BuildFrame, WriteBlock_ChecksumCoversBytes1To34)
{
    // A non-zero block, so a checksum that skipped or added a data byte shows.
    Bytes block(28);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xA0 + i);
    const Bytes frame = BuildFrame(Command::WriteBlock, BlockAccessPayload(block));
    // 38 bytes are the start byte, 72, the code, four for address and count, 28 of data, two of
    // checksum and the end byte. The size is asserted first because the fixed indexes below rely
    // on it.
    ASSERT_EQ(frame.size(), 38u);
    // The start byte is left out, and the 34 bytes are 72, the code, the four address and count
    // bytes and the 28 data bytes.
    const std::uint16_t crc = Crc16(std::span<const std::uint8_t>(frame.data() + 1, 34));
    EXPECT_EQ(frame[35], crc >> 8);
    EXPECT_EQ(frame[36], crc & 0xFF);
    EXPECT_EQ(frame[37], 0x04);
}

TEST(FrameCrc, KnownRanges_GiveKnownChecksums)
{
    struct Row {
        const char* note;
        Bytes bytes;  // FrameCrc skips the first byte
        std::uint16_t crc;
    };
    // The X stands where a frame has its start byte. FrameCrc skips it, which leaves the usual
    // "123456789"; 0x2189 is the check value of the CRC-16 known as KERMIT.
    const std::string check = "X123456789";
    const std::vector<Row> rows = {
        {"check value of \"123456789\" behind a skipped byte", Bytes(check.begin(), check.end()), 0x2189},
        {"start byte only: empty range", FromHex("01"), 0x0000},
        {"ACK reply 80 06", FromHex("01 80 06"), 0xE9FA},
        {"ping reply 80 93 00 01 00", FromHex("01 80 93 00 01 00"), 0x588F},
        {"empty-payload command: exactly 72 and the code", FromHex("01 72 92"), 0x74EF},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FrameCrc(row.bytes.data(), row.bytes.size()), row.crc) << row.note;
    }
    // Crc16 takes exactly the bytes it is given, while FrameCrc drops the first, so the empty
    // range is checked for both.
    EXPECT_EQ(Crc16({}), 0x0000) << "empty range";
    // With no bytes there is no start byte to skip; taking one from a size of 0 would wrap to a
    // huge length.
    EXPECT_EQ(FrameCrc(nullptr, 0), 0x0000) << "nothing at all";
}

TEST(CommandTable, EachCommand_HasItsAwaitedReplyTriesAndTimeouts)
{
    struct Row {
        Command command;
        std::uint8_t code;
        // The reply code to wait for, in decimal: 147 is 0x93, the byte after 80 in the ping reply
        // above, and 6 is the one in the ACK reply.
        int awaited;
        // One entry per try, so the length of the list is also the expected number of tries.
        std::vector<int> timeoutsMs;
        int totalMs;
    };
    // The waits grow by 50 ms a try and add up to 3000 ms; those below grow by 20 ms and add up to
    // 2700 ms. Ping instead shrinks by 100 ms a try, from 1000 to 600.
    const std::vector<int> ackStep50 = {500, 550, 600, 650, 700};
    const std::vector<int> step20 = {500, 520, 540, 560, 580};
    const std::vector<Row> rows = {
        {Command::Ping, 0x92, 147, {1000, 900, 800, 700, 600}, 4000},
        {Command::EnterTuningMode, 0x40, 6, {500, 520, 540}, 1560},
        {Command::ReadBlock, 0x02, 3, step20, 2700},
        {Command::WriteBlock, 0x01, 6, ackStep50, 3000},
        {Command::ExitTuningMode, 0x72, 6, step20, 2700},
        {Command::TransmitOn, 0x84, 6, ackStep50, 3000},
        {Command::TransmitOff, 0x82, 6, ackStep50, 3000},
        {Command::SetTestChannel, 0x42, 6, ackStep50, 3000},
        {Command::SetPowerLive, 0x44, 6, ackStep50, 3000},
        {Command::SetPotLive, 0x65, 6, ackStep50, 3000},
    };
    // A command added to the table without a row here fails at this line, so new timings cannot go
    // unchecked.
    ASSERT_EQ(kCommandTable.size(), rows.size());
    for (const auto& row : rows) {
        const CommandSpec& info = CommandInfo(row.command);
        SCOPED_TRACE(info.name);
        EXPECT_EQ(static_cast<std::uint8_t>(info.command), row.code);
        EXPECT_EQ(info.awaitedReply, row.awaited);
        // Asserted, not just expected, because the loop below uses the number of tries to index
        // the row's list.
        ASSERT_EQ(info.tries, static_cast<int>(row.timeoutsMs.size()));
        for (int k = 0; k < info.tries; ++k) {
            EXPECT_EQ(info.TimeoutMs(k), row.timeoutsMs[static_cast<std::size_t>(k)]) << "try " << k;
        }
        EXPECT_EQ(info.TotalTimeoutMs(), row.totalMs);
    }
    // 0x93 is what a ping is answered with; the lookup must give nullptr for it, so callers have
    // to check the result before using it.
    EXPECT_EQ(FindCommand(0x93), nullptr) << "a reply code is no command";
}

}  // namespace
}  // namespace trelvik
