#pragma once
// Helpers shared by the protocol tests and the parser fuzzer: hex in and out,
// reply frames built from their parts, and a reference check that tells
// whether a window of a byte stream is a whole valid reply frame. The check
// reads the frame layout as a table, independent of the parser's state
// machine, so the tests can hold the parser against it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Frame.h"

namespace trelvik::testkit {

using trelvik::ToHex;

using Bytes = std::vector<std::uint8_t>;

// "01 72 92 74 EF 04" -> bytes. Anything that is not a hex digit separates.
inline Bytes FromHex(std::string_view text)
{
    Bytes out;
    int nibbles = 0;
    unsigned value = 0;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (char c : text) {
        const int d = digit(c);
        if (d < 0) {
            if (nibbles == 1) out.push_back(static_cast<std::uint8_t>(value));
            nibbles = 0;
            value = 0;
            continue;
        }
        value = value * 16 + static_cast<unsigned>(d);
        if (++nibbles == 2) {
            out.push_back(static_cast<std::uint8_t>(value));
            nibbles = 0;
            value = 0;
        }
    }
    if (nibbles == 1) out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 01 80 <code> <body> <crc hi> <crc lo> 04, checksum over 80, code and body.
inline Bytes ReplyFrame(std::uint8_t code, std::span<const std::uint8_t> body)
{
    return BuildReplyFrame(code, body);
}

inline Bytes AckReply() { return ReplyFrame(0x06, {}); }

inline Bytes NakReply(std::uint8_t errorHigh, std::uint8_t errorLow)
{
    const Bytes body{errorHigh, errorLow};
    return ReplyFrame(0x15, body);
}

inline Bytes PingReply(std::uint8_t value)
{
    const Bytes body{0x00, 0x01, value};
    return ReplyFrame(0x93, body);
}

inline Bytes DataReply(const std::array<std::uint8_t, 28>& block, std::uint8_t addressLow = 0x00)
{
    Bytes body{0x30, addressLow, 0x00, 0x1C};
    body.insert(body.end(), block.begin(), block.end());
    return ReplyFrame(0x03, body);
}

// Every reply frame that can complete: its code, the fixed bytes after the
// code (a '?' marks the block address low byte, which must equal image byte
// 32), the number of free body bytes, and the status reported at its end.
struct ReplyLayout {
    std::uint8_t code;
    std::array<int, 4> fixed;  // -1 ends the list; -2 is the address low byte
    std::size_t freeBytes;
    int doneStatus;

    std::size_t FixedCount() const
    {
        std::size_t n = 0;
        while (n < fixed.size() && fixed[n] != -1) ++n;
        return n;
    }
    std::size_t FrameLength() const { return 3 + FixedCount() + freeBytes + 3; }
};

inline constexpr int kAddressLow = -2;

// clang-format off
inline constexpr std::array<ReplyLayout, 7> kReplyLayouts = {{
    {0x03, {0x30, kAddressLow, 0x00, 0x1C}, 28, 3},    // data reply, 38 bytes
    {0x06, {-1, -1, -1, -1},                 0, 6},    // ACK, 6 bytes
    {0x15, {-1, -1, -1, -1},                 2, 21},   // NAK with error code, 8 bytes
    {0x93, {0x00, 0x01, -1, -1},             1, 147},  // ping reply, 9 bytes
    {0x71, {0x00, 0x05, -1, -1},             5, 113},  // foreign, 13 bytes
    {0x7B, {0x00, 0x05, -1, -1},             5, 115},  // foreign, 13 bytes
    {0x77, {0x00, 0x0A, -1, -1},            10, 119},  // foreign, 18 bytes
}};
// clang-format on

inline const ReplyLayout* LayoutForDoneStatus(int status)
{
    for (const auto& layout : kReplyLayouts) {
        if (layout.doneStatus == status) return &layout;
    }
    return nullptr;
}

enum class EndByte { Good, Bad };

// Is stream[end + 1 - length .. end] a frame of this layout whose start,
// marker, code, fixed bytes and checksum are right, and whose last byte is
// 0x04 (Good) or anything else (Bad)?
inline bool FrameEndsAt(std::span<const std::uint8_t> stream, std::size_t end,
                        const ReplyLayout& layout, std::uint8_t addressLow,
                        EndByte endByte = EndByte::Good)
{
    const std::size_t length = layout.FrameLength();
    if (end >= stream.size() || end + 1 < length) return false;
    const auto f = stream.subspan(end + 1 - length, length);
    if (f[0] != kFrameStart || f[1] != kReplyMarker || f[2] != layout.code) return false;
    for (std::size_t i = 0; i < layout.FixedCount(); ++i) {
        const int want = layout.fixed[i] == kAddressLow ? addressLow : layout.fixed[i];
        if (f[3 + i] != want) return false;
    }
    const std::uint16_t crc = FrameCrc(f.data(), length - 3);
    if (f[length - 3] != (crc >> 8) || f[length - 2] != (crc & 0xFF)) return false;
    return (f[length - 1] == kFrameEnd) == (endByte == EndByte::Good);
}

// The layout of a whole valid frame that starts at stream[start], if any.
inline const ReplyLayout* FrameStartsAt(std::span<const std::uint8_t> stream, std::size_t start,
                                        std::uint8_t addressLow)
{
    for (const auto& layout : kReplyLayouts) {
        const std::size_t end = start + layout.FrameLength() - 1;
        if (FrameEndsAt(stream, end, layout, addressLow)) return &layout;
    }
    return nullptr;
}

}  // namespace trelvik::testkit
