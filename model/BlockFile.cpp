/*
 * Turns a tuning block and its time, port and version into a small text file and back. The text is
 * a fixed first line, "key value" lines and a closing CRC-32 line over all bytes before it.
 * Parsing runs from the outside in: size, first line, checksum, then the keys, so a damaged file
 * is reported as such before its values are looked at. A failure comes back as an error code with
 * a line number, which DescribeBlockFileError turns into words.
 */
#include "model/BlockFile.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace trelvik {
namespace {

constexpr std::string_view kMagicLine = "trelvik-block 1";
constexpr std::string_view kChecksumKey = "crc32";

// Replaces control characters with '?', since a line break inside a value would start a new line
// and break the format: "COM3\n" becomes "COM3?". Bytes from 0x80 up pass unchanged, so UTF-8 text
// survives.
std::string Printable(std::string_view value)
{
    std::string out(value);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

std::optional<int> HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// `text` is a view into the caller's buffer, so a Line must not outlive it.
struct Line {
    std::string_view text;  // without its line end
    std::size_t offset;     // of its first byte in the file
};

std::vector<Line> SplitLines(std::string_view text)
{
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool terminated = end != std::string_view::npos;
        if (!terminated) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Only a '\r' before a '\n' is dropped, and `offset` still counts it: "a\r\nb" gives "a"
        // at 0 and "b" at 3.
        if (terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back({line, start});
        // A final '\n' adds no empty line after it, so the checksum line stays the last one.
        start = terminated ? end + 1 : end;
    }
    return lines;
}

BlockFileResult Fail(BlockFileError error, std::size_t line, std::size_t byteCount = 0)
{
    BlockFileResult result;
    result.error = error;
    result.line = line;
    result.byteCount = byteCount;
    return result;
}

}  // namespace

// The common reflected CRC-32, worked bit by bit without a table. The start value and the final
// inversion are part of the result, so changing either makes saved files fail their check. Empty
// input gives 0.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string BlockToHex(const TuningBlock& block)
{
    std::string hex;
    hex.reserve(block.size() * 3);
    // Two digits and the terminating zero.
    char two[3];
    for (std::size_t i = 0; i < block.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", block[i]);
        if (i != 0) hex += ' ';
        hex += two;
    }
    return hex;
}

std::string DescribeBlockFileError(const BlockFileResult& result)
{
    const std::string where = result.line != 0 ? " (line " + std::to_string(result.line) + ")" : "";
    switch (result.error) {
    case BlockFileError::None: return "it is a valid block file";
    case BlockFileError::TooLarge:
        return "it is larger than " + std::to_string(kMaxBlockFileSize) + " bytes, so it is no Trelvik block file";
    case BlockFileError::NotABlockFile: return "it is not a Trelvik block file (no \"trelvik-block 1\" first line)";
    case BlockFileError::Malformed:
        return "its text is unreadable: a line is not \"key value\", a key is missing or repeated, or the "
               "\"crc32\" line is not last" + where;
    case BlockFileError::BadChecksum:
        return "its checksum does not match its content: it was changed or cut short after it was saved" + where;
    case BlockFileError::WrongLength:
        return "its block holds " + std::to_string(result.byteCount) + " bytes, not " +
               std::to_string(std::tuple_size_v<TuningBlock>) + where;
    case BlockFileError::BadHexByte: return "its block holds something that is not a two-digit hex byte" + where;
    }
    return "it cannot be read";
}

std::string FormatBlockFile(const BlockFile& file)
{
    std::string text;
    text += kMagicLine;
    text += '\n';
    text += "time " + Printable(file.time) + '\n';
    text += "port " + Printable(file.port) + '\n';
    text += "version " + Printable(file.version) + '\n';
    text += "block " + BlockToHex(file.block) + '\n';
    // The sum is taken once every other line is in place, including the '\n' of the block line;
    // text added after this point would not be covered.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(text.data());
    char crc[16];
    // Padded to eight digits because ParseBlockFile accepts no other length.
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(Crc32({raw, text.size()})));
    text += std::string(kChecksumKey) + ' ' + crc + '\n';
    return text;
}

BlockFileResult ParseBlockFile(std::string_view text)
{
    if (text.size() > kMaxBlockFileSize) return Fail(BlockFileError::TooLarge, 0);
    const std::vector<Line> lines = SplitLines(text);
    // An empty text has no lines and is refused here too, which also makes front() and back() safe
    // to call.
    if (lines.empty() || lines.front().text != kMagicLine) return Fail(BlockFileError::NotABlockFile, 1);

    // The checksum line is the last one, and covers everything before it.
    const Line& last = lines.back();
    const std::size_t lastNumber = lines.size();
    if (lines.size() < 2 || !last.text.starts_with(std::string(kChecksumKey) + ' ')) {
        return Fail(BlockFileError::Malformed, lastNumber);
    }
    const std::string_view crcText = last.text.substr(kChecksumKey.size() + 1);
    std::uint32_t stated = 0;
    if (crcText.size() != 8) return Fail(BlockFileError::Malformed, lastNumber);
    for (const char c : crcText) {
        const auto digit = HexDigit(c);
        if (!digit) return Fail(BlockFileError::Malformed, lastNumber);
        // Each digit shifts the earlier ones up by four bits, so '1' then 'f' gives 0x1f; eight
        // digits fill the 32 bits exactly.
        stated = (stated << 4) | static_cast<std::uint32_t>(*digit);
    }
    const auto* raw = reinterpret_cast<const std::uint8_t*>(text.data());
    // Checked over the raw bytes up to the last line's offset, line ends included, not over the
    // split lines.
    if (Crc32({raw, last.offset}) != stated) return Fail(BlockFileError::BadChecksum, lastNumber);

    BlockFileResult result;
    bool seen[4] = {false, false, false, false};  // time, port, version, block
    const std::string_view keys[4] = {"time", "port", "version", "block"};
    // Runs from the second line to the last but one, as the first line and the checksum line are
    // already dealt with. The keys may come in any order.
    for (std::size_t n = 1; n + 1 < lines.size(); ++n) {
        const std::string_view line = lines[n].text;
        const std::size_t lineNumber = n + 1;
        const std::size_t blank = line.find(' ');
        const std::string_view key = line.substr(0, blank);
        // A line without a blank is all key and has an empty value; "time" alone thus gives an
        // empty time.
        const std::string_view value = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
        if (key.empty()) return Fail(BlockFileError::Malformed, lineNumber);
        std::size_t k = 0;
        while (k < 4 && keys[k] != key) ++k;
        if (k == 4) continue;  // a later version's key
        // A repeated key is refused rather than letting the later value win.
        if (seen[k]) return Fail(BlockFileError::Malformed, lineNumber);
        seen[k] = true;
        switch (k) {
        case 0: result.file.time = std::string(value); break;
        case 1: result.file.port = std::string(value); break;
        case 2: result.file.version = std::string(value); break;
        default: {
            // Count the bytes first, so a block of the wrong length says how long it is.
            std::size_t count = 0;
            std::size_t pos = 0;
            std::vector<std::uint8_t> bytes;
            while (pos < value.size()) {
                const std::size_t next = value.find(' ', pos);
                const std::string_view token = value.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
                // Exactly one blank may part two bytes: a second one makes an empty token and
                // fails here, while a single blank at the end of the value just ends the loop.
                if (token.size() != 2) return Fail(BlockFileError::BadHexByte, lineNumber);
                const auto hi = HexDigit(token[0]);
                const auto lo = HexDigit(token[1]);
                if (!hi || !lo) return Fail(BlockFileError::BadHexByte, lineNumber);
                // For example "1f" gives 1 * 16 + 15 = 31.
                bytes.push_back(static_cast<std::uint8_t>(*hi * 16 + *lo));
                ++count;
                if (next == std::string_view::npos) break;
                pos = next + 1;
            }
            // Must come before the copy, which indexes the fixed-size block by `count`. An empty
            // value arrives here with a count of 0.
            if (count != result.file.block.size()) return Fail(BlockFileError::WrongLength, lineNumber, count);
            for (std::size_t i = 0; i < count; ++i) result.file.block[i] = bytes[i];
        }
        }
    }
    for (std::size_t k = 0; k < 4; ++k) {
        // A missing key belongs to no line, hence 0.
        if (!seen[k]) return Fail(BlockFileError::Malformed, 0);
    }
    return result;
}

}  // namespace trelvik
