/*
 * Saves a sample block as text, spoils that text in a chosen way and parses it back. Tests that
 * edit the text behind the checksum recompute the crc32 line first, so the loader's answer
 * concerns the edited line and not the seal. The rows that are about size, header, truncation or
 * the seal itself skip that step. Nothing is shared between tests: each starts from a fresh
 * sample.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "model/BlockFile.h"

namespace trelvik {
namespace {

BlockFile Sample()
{
    BlockFile file;
    // Byte i is i * 9 + 1: 01, 0a, 13 and so on up to f4 at index 27, so no value overflows and a
    // shifted or swapped byte shows.
    for (std::size_t i = 0; i < file.block.size(); ++i) file.block[i] = static_cast<std::uint8_t>(i * 9 + 1);
    file.block[5] = 0x01;  // frame delimiters are ordinary bytes here
    file.block[6] = 0x04;
    file.time = "2026-12-17T05:12:33.123+0000";
    file.port = "/dev/ttyUSB0";
    file.version = "2.0";
    return file;
}

// Recomputes the crc32 line of a text whose other lines were edited, so a test
// can show what the loader does with a well-sealed but otherwise bad file.
std::string Reseal(std::string text)
{
    // The text must still hold a crc32 line: without one rfind gives npos and resize throws. The
    // checksum covers everything before that line, line ends included.
    const std::size_t crcLine = text.rfind("crc32 ");
    text.resize(crcLine);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x",
                  static_cast<unsigned>(Crc32({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})));
    return text + "crc32 " + crc + "\n";
}

TEST(Crc32, KnownVector_MatchesTheStandardCheckValue)
{
    // The other tests seal and check with the same Crc32, so an error in it would cancel out
    // there; only this fixed value catches it.
    const std::string check = "123456789";
    EXPECT_EQ(Crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
}

TEST(BlockFile, FormatThenParse_GivesBackEveryField)
{
    const BlockFile file = Sample();
    const std::string text = FormatBlockFile(file);
    // A round trip alone would pass if writer and parser changed together. The literal text pins
    // the line order, the lower-case hex and the header that existing files carry.
    EXPECT_TRUE(text.starts_with("trelvik-block 1\ntime 2026-12-17T05:12:33.123+0000\nport /dev/ttyUSB0\n"
                                 "version 2.0\nblock 01 0a 13 1c 25 01 04 "))
        << text;

    const BlockFileResult parsed = ParseBlockFile(text);
    ASSERT_EQ(parsed.error, BlockFileError::None);
    EXPECT_EQ(parsed.file.block, file.block);
    EXPECT_EQ(parsed.file.time, file.time);
    EXPECT_EQ(parsed.file.port, file.port);
    EXPECT_EQ(parsed.file.version, file.version);
}

TEST(BlockFile, CrLfLinesUpperCaseHexAndUnknownKeys_StillLoad)
{
    const std::string good = FormatBlockFile(Sample());
    std::string crlf;
    for (const char c : good.substr(0, good.rfind("crc32 "))) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string blockLine = "block " + BlockToHex(Sample().block);
    std::string upper = blockLine.substr(6);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the digits after "block " (6 characters) are replaced, by text of equal length, so the
    // key stays lower case.
    crlf.replace(crlf.find(blockLine) + 6, upper.size(), upper);
    crlf += "operator ab\r\n";

    // The crc32 line of zeros is a placeholder that gives Reseal something to cut off and
    // recompute.
    const BlockFileResult parsed = ParseBlockFile(Reseal(crlf + "crc32 00000000\n"));
    ASSERT_EQ(parsed.error, BlockFileError::None);
    EXPECT_EQ(parsed.file.block, Sample().block);
    EXPECT_EQ(parsed.file.version, "2.0");
}

TEST(BlockFile, ControlCharactersInTexts_CannotForgeALine)
{
    BlockFile file = Sample();
    // Written raw, the line break would start a second block line. It comes back as '?', so the
    // port stays on one line.
    file.port = "/dev/x\nblock 00 00";
    const BlockFileResult parsed = ParseBlockFile(FormatBlockFile(file));
    ASSERT_EQ(parsed.error, BlockFileError::None);
    EXPECT_EQ(parsed.file.port, "/dev/x?block 00 00");
    EXPECT_EQ(parsed.file.block, file.block);
}

TEST(BlockFile, HostileFiles_AreRefusedWithTheirReason)
{
    const std::string good = FormatBlockFile(Sample());
    const std::string blockLine = "block " + BlockToHex(Sample().block);
    // Swaps the whole block line and reseals, so the refusal comes from the block line and not
    // from a stale checksum.
    auto withBlock = [&](const std::string& line) {
        std::string text = good;
        text.replace(text.find(blockLine), blockLine.size(), line);
        return Reseal(text);
    };
    struct Row {
        const char* what;
        std::string text;
        BlockFileError error;
        // Bytes counted on the block line; these rows expect it to be non-zero only with
        // WrongLength, and even there "no bytes" gives 0.
        std::size_t byteCount;
    };
    // In "one byte edited" the offset 8 lands on the second digit of the first byte: '1' ^ 1 is
    // '0', so 01 becomes 00. That is still valid hex, which leaves only the checksum to notice it.
    const Row rows[] = {
        {"empty", "", BlockFileError::NotABlockFile, 0},
        {"another file", "hello\n", BlockFileError::NotABlockFile, 0},
        {"too large", good + std::string(kMaxBlockFileSize, 'x'), BlockFileError::TooLarge, 0},
        {"cut short", good.substr(0, good.size() - 20), BlockFileError::Malformed, 0},
        {"one byte edited", [&] { std::string t = good; t[t.find("\nblock ") + 8] ^= 1; return t; }(),
         BlockFileError::BadChecksum, 0},
        {"checksum not hex", good.substr(0, good.rfind("crc32 ")) + "crc32 zzzzzzzz\n", BlockFileError::Malformed, 0},
        {"27 bytes", withBlock(blockLine.substr(0, blockLine.size() - 3)), BlockFileError::WrongLength, 27},
        {"29 bytes", withBlock(blockLine + " 00"), BlockFileError::WrongLength, 29},
        {"no bytes", withBlock("block"), BlockFileError::WrongLength, 0},
        {"not hex", withBlock("block zz" + blockLine.substr(8)), BlockFileError::BadHexByte, 0},
        {"three digits", withBlock(blockLine + "0"), BlockFileError::BadHexByte, 0},
        {"two blanks", withBlock("block 01  0a" + blockLine.substr(11)), BlockFileError::BadHexByte, 0},
        {"block twice", withBlock(blockLine + "\n" + blockLine), BlockFileError::Malformed, 0},
        {"no block", withBlock("other 1"), BlockFileError::Malformed, 0},
    };
    for (const auto& row : rows) {
        const BlockFileResult parsed = ParseBlockFile(row.text);
        EXPECT_EQ(parsed.error, row.error) << row.what;
        EXPECT_EQ(parsed.byteCount, row.byteCount) << row.what;
    }
}

}  // namespace
}  // namespace trelvik
