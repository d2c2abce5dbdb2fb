/*
 * Feeds reply frames one byte at a time into a ReplyParser and compares what it answers after each
 * byte with a written expectation. Two views are held: the status FeedByte returns, gathered by
 * Feed, and the typed reply CompletedReply offers right after that byte, gathered by Replies.
 * Expected sequences are put together from runs with Times and Join, then compared as text so that
 * a failure prints them whole. The parser carries its state from byte to byte, so table rows each
 * construct their own, while the cut-off test keeps one across several frames.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/ReplyParser.h"
#include "ReplyFrames.h"

namespace trelvik {
namespace {

using testkit::AckReply;
using testkit::Bytes;
using testkit::Concat;
using testkit::DataReply;
using testkit::FromHex;
using testkit::NakReply;
using testkit::PingReply;
using testkit::ReplyFrame;
using testkit::ToHex;

using Block = BlockBytes;

// Index i of the result belongs to input byte i. The parser is the caller's and keeps its state,
// so CompletedReply can still be asked about the last byte afterwards.
std::vector<int> Feed(ReplyParser& parser, const Bytes& bytes)
{
    std::vector<int> statuses;
    for (std::uint8_t b : bytes) statuses.push_back(parser.FeedByte(b));
    return statuses;
}

// n copies of one status.
std::vector<int> Times(std::size_t n, int status) { return std::vector<int>(n, status); }

// Lets an expectation be written stage by stage: Join({{1, 1}, Times(6, 155), {147}}) gives the 9
// statuses of a 9-byte ping reply.
std::vector<int> Join(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// {1, 14, 6} becomes "1 14 6 ", so a missing or surplus status makes the texts differ just as a
// wrong one does.
std::string Statuses(const std::vector<int>& s)
{
    std::string out;
    for (int v : s) out += std::to_string(v) + ' ';
    return out;
}

Block PatternBlock(std::uint8_t first)
{
    Block block{};
    // Since 7 is odd, the 28 values all differ modulo 256, and a shifted or swapped byte shows.
    // From 0x10 they run 10, 17, 1E up to CD; from 0x50 they wrap past FF.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(first + i * 7);
    return block;
}

struct StatusCase {
    const char* note;
    Bytes input;
    std::vector<int> statuses;  // one per input byte
};

// The start and marker bytes answer 1, like hunting. From the code byte on the status is code | 8,
// so 06 gives 14 and 93 gives 155, and a good end byte gives the code without that bit: 7B shows
// 123, then 115.
std::vector<StatusCase> StatusCases()
{
    // The second byte announces how many bytes follow it, here 5, and 10 in the next array.
    const Bytes foreign5{0x00, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55};
    const Bytes foreign10{0x00, 0x0A, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // A byte that fails a length or checksum comparison still answers the in-progress status; the
    // drop shows one byte later. With E8 for E9 in the ACK, E8 gives 14 and FA gives 1. An unknown
    // code differs: it answers 1 itself.
    return {
        {"bytes before the start byte: ACK 01 80 06 E9 FA 04 behind 55 AA 04",
         FromHex("55 AA 04 01 80 06 E9 FA 04"), Join({Times(5, 1), Times(3, 14), {6}})},
        {"ACK: only the end byte reports 6", FromHex("01 80 06 E9 FA 04"),
         {1, 1, 14, 14, 14, 6}},
        {"second 01 breaks the frame and starts none", FromHex("01 01 80 06 E9 FA 04"), Times(7, 1)},
        {"checksum low byte wrong: no 6, the 04 is hunted over", FromHex("01 80 06 E9 FB 04"),
         {1, 1, 14, 14, 14, 1}},
        {"checksum high byte wrong", FromHex("01 80 06 E8 FA 04"), {1, 1, 14, 14, 1, 1}},
        {"end byte wrong: status 0", FromHex("01 80 06 E9 FA 05"), {1, 1, 14, 14, 14, 0}},
        {"reply marker wrong (command marker 72)", FromHex("01 72 06 E9 FA 04"), Times(6, 1)},
        {"unknown reply code drops at once", FromHex("01 80 07 E9 FA 04"), Times(6, 1)},
        {"ping reply 01 80 93 00 01 00 58 8F 04", FromHex("01 80 93 00 01 00 58 8F 04"),
         Join({{1, 1}, Times(6, 155), {147}})},
        {"ping reply announcing length 2 is dropped", FromHex("01 80 93 00 02 00 00 58 8F 04"),
         Join({{1, 1}, Times(3, 155), Times(5, 1)})},
        {"NAK with error code 00 01: 01 80 15 00 01 80 CF 04", FromHex("01 80 15 00 01 80 CF 04"),
         Join({{1, 1}, Times(5, 29), {21}})},
        {"NAK without error code is not whole", Concat({FromHex("01 80 15"), AckReply()}),
         Join({{1, 1}, Times(4, 29), Times(3, 1)})},
        {"ACK then ping reply back to back", Concat({AckReply(), PingReply(0x00)}),
         Join({{1, 1, 14, 14, 14, 6}, {1, 1}, Times(6, 155), {147}})},
        {"NAK then ACK back to back", Concat({NakReply(0x12, 0x34), AckReply()}),
         Join({{1, 1}, Times(5, 29), {21}, {1, 1, 14, 14, 14, 6}})},
        {"foreign reply 71 completes with 113", ReplyFrame(0x71, foreign5),
         Join({{1, 1}, Times(10, 121), {113}})},
        {"foreign reply 7B completes with 115", ReplyFrame(0x7B, foreign5),
         Join({{1, 1}, Times(10, 123), {115}})},
        {"foreign reply 77 completes with 119", ReplyFrame(0x77, foreign10),
         Join({{1, 1}, Times(15, 127), {119}})},
        {"data reply: 1, 1, 11 up to the checksum low byte, 3", DataReply(PatternBlock(0x10)),
         Join({{1, 1}, Times(35, 11), {3}})},
    };
}

TEST(ReplyParser, StatusSequences_MatchPerByte)
{
    for (const auto& row : StatusCases()) {
        ReplyParser parser;
        EXPECT_EQ(Statuses(Feed(parser, row.input)), Statuses(row.statuses))
            << row.note << "\n  input: " << ToHex(row.input);
    }
}

TEST(ReplyParser, Codes75And7D_NeverCompleteWhateverTheLength)
{
    for (std::uint8_t code : {std::uint8_t{0x75}, std::uint8_t{0x7D}}) {
        // Both codes show 125, as 0x75 | 8 is 0x7D. Each possible length byte is tried with a body
        // of just that length and a right checksum, so neither can be what stops the frame from
        // completing.
        for (unsigned length = 0; length < 256; ++length) {
            Bytes body{0x00, static_cast<std::uint8_t>(length)};
            body.resize(2 + length, 0x5A);
            const Bytes frame = ReplyFrame(code, body);
            ReplyParser parser;
            const std::vector<int> statuses = Feed(parser, frame);
            // Byte 2 is the code. Without this check a parser that ignored both codes and answered
            // 1 throughout would pass the loop below.
            EXPECT_EQ(statuses[2], 125);
            for (std::size_t i = 0; i < statuses.size(); ++i) {
                ASSERT_TRUE(statuses[i] == 1 || statuses[i] == 125)
                    << "code " << int{code} << " length " << length << " byte " << i
                    << " status " << statuses[i];
            }
        }
    }
}

// The typed reply of each byte fed: "-" for none, else the code (and a
// refusal's error code).
std::vector<std::string> Replies(ReplyParser& parser, const Bytes& bytes)
{
    std::vector<std::string> replies;
    for (std::uint8_t b : bytes) {
        parser.FeedByte(b);
        const Reply* reply = parser.CompletedReply();
        // The error code is printed in decimal with the high byte first: 12 34 is 0x1234, hence
        // "21/4660".
        replies.push_back(reply == nullptr             ? "-"
                          : reply->code == ReplyNak ? "21/" + std::to_string(reply->refusal)
                                                     : std::to_string(reply->code));
    }
    return replies;
}

TEST(ReplyParser, EachWholeReplyTheToolActsOn_IsTypedAtItsEndByteOnly)
{
    const Bytes foreign5{0x00, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55};
    // The 71 frame is whole and ends with status 113, yet expects "-": a status of completion and
    // a typed reply are separate things.
    const struct {
        const char* note;
        Bytes input;
        std::string expected;  // the reply at the last byte; none before it
    } rows[] = {
        {"ACK", AckReply(), "6"},
        {"ping reply", PingReply(0x00), "147"},
        {"NAK with its error code", NakReply(0x12, 0x34), "21/4660"},
        {"data reply", DataReply(PatternBlock(0x10)), "3"},
        {"a reply no command of the tool awaits", ReplyFrame(0x71, foreign5), "-"},
        {"ACK with a bad end byte", FromHex("01 80 06 E9 FA 05"), "-"},
    };
    for (const auto& row : rows) {
        ReplyParser parser;
        const auto replies = Replies(parser, row.input);
        for (std::size_t i = 0; i + 1 < replies.size(); ++i) ASSERT_EQ(replies[i], "-") << row.note << " byte " << i;
        EXPECT_EQ(replies.back(), row.expected) << row.note;
        // The next byte, whatever it is, completes nothing.
        parser.FeedByte(0x04);
        EXPECT_EQ(parser.CompletedReply(), nullptr) << row.note;
    }
}

TEST(ReplyParser, GoodDataReply_CarriesItsBlockEvenWithStartAndEndBytesInside)
{
    // Data bytes equal to the start and end bytes must not disturb the frame.
    Block block = PatternBlock(0x20);
    // The first data byte, one amid the data and the last before the checksum. They are set before
    // DataReply runs, so the checksum covers them.
    block[0] = 0x01;
    block[5] = 0x04;
    block[27] = 0x01;
    ReplyParser parser;
    const std::vector<int> statuses = Feed(parser, DataReply(block));
    EXPECT_EQ(statuses.back(), 3);
    ASSERT_NE(parser.CompletedReply(), nullptr);
    EXPECT_EQ(ToHex(parser.CompletedReply()->block), ToHex(block));
}

TEST(ReplyParser, RejectedDataReplies_CompleteNoReply)
{
    const Block block = PatternBlock(0x40);
    const Bytes good = DataReply(block);
    // Changes one byte of a copy and leaves the checksum bytes as they were. Offsets: 3 and 4
    // address, 5 and 6 length, 7 to 34 data, 35 and 36 checksum, 37 end byte.
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes f = good;
        f[at] = value;
        return f;
    };
    // A data reply announcing one byte, with a checksum right for its 7 bytes.
    const Bytes oneByte = ReplyFrame(0x03, Bytes{0x30, 0x00, 0x00, 0x01, 0x99});
    struct Row {
        const char* note;
        Bytes input;
        std::uint8_t addressLow;  // the block address low byte the parser awaits
    };
    const std::vector<Row> rows = {
        {"address high byte 31", with(3, 0x31), 0x00},
        {"address low byte 01 while 00 is awaited", with(4, 0x01), 0x00},
        {"address low byte 00 while 05 is awaited", good, 0x05},
        {"length high byte 01", with(5, 0x01), 0x00},
        {"length low byte 1B", with(6, 0x1B), 0x00},
        {"length 1 with its own valid checksum", oneByte, 0x00},
        {"checksum high byte wrong", with(35, static_cast<std::uint8_t>(good[35] ^ 0x01)), 0x00},
        {"checksum low byte wrong", with(36, static_cast<std::uint8_t>(good[36] ^ 0x80)), 0x00},
        {"a data byte changed", with(20, static_cast<std::uint8_t>(good[20] + 1)), 0x00},
        {"end byte 05", with(37, 0x05), 0x00},
    };
    for (const auto& row : rows) {
        ReplyParser parser(row.addressLow);
        const auto replies = Replies(parser, row.input);
        // All entries must be "-", not just the last, so a reply offered too early fails as well.
        EXPECT_EQ(std::count(replies.begin(), replies.end(), "-"), static_cast<long>(replies.size()))
            << row.note << "\n  input: " << ToHex(row.input);
    }
}

TEST(ReplyParser, AddressLowByte_IsComparedWithTheOneGiven)
{
    ReplyParser parser(0x05);
    const Block block = PatternBlock(0x50);
    // Counterpart of the rejected row where 05 is awaited and 00 arrives: here both are 05, so a
    // parser that compared with a fixed 00 would fail.
    EXPECT_EQ(Feed(parser, DataReply(block, 0x05)).back(), 3);
    ASSERT_NE(parser.CompletedReply(), nullptr);
    EXPECT_EQ(ToHex(parser.CompletedReply()->block), ToHex(block));
}

TEST(ReplyParser, FrameCutOffPartWay_SwallowsFollowingRepliesThenRecovers)
{
    ReplyParser parser;
    // A data reply cut off after 3 of its 28 data bytes: 25 more are awaited.
    const Bytes cut = FromHex("01 80 03 30 00 00 1C AA BB CC");
    // The next job's ACKs: four and the start byte of a fifth fill the body,
    // the fifth's 80 fails the checksum high byte (2E), and its rest is hunted
    // over. Only the sixth ACK is seen.
    Bytes acks;
    for (int i = 0; i < 6; ++i) acks = Concat({acks, AckReply()});
    const std::vector<int> statuses = Feed(parser, Concat({cut, acks}));
    // The 10 cut bytes give 2 + 8 statuses. Of the 36 ACK bytes, 4 * 6 + 1 = 25 pass as data, the
    // 80 still answers 11 as it fails, 4 are hunted over and 6 form the ACK that is seen: 46 in
    // all.
    const std::vector<int> expected =
        Join({{1, 1}, Times(8, 11), Times(25, 11), {11}, Times(4, 1), {1, 1, 14, 14, 14, 6}});
    EXPECT_EQ(Statuses(statuses), Statuses(expected));
}

}  // namespace
}  // namespace trelvik
