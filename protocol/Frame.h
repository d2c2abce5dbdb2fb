#pragma once
// Command frames: 01 72 <code> <payload> <crc hi> <crc lo> 04, no byte
// stuffing. Replies carry 0x80 in place of 0x72 and are recognised by the
// ReplyParser. The command table below is the one place that holds each
// command's code, payload form, awaited reply, tries and time-outs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trelvik {

inline constexpr std::uint8_t kFrameStart = 0x01;
inline constexpr std::uint8_t kFrameEnd = 0x04;
inline constexpr std::uint8_t kCommandMarker = 0x72;
inline constexpr std::uint8_t kReplyMarker = 0x80;
inline constexpr std::size_t kMaxPayload = 32;

// Reply codes the tool acts on.
inline constexpr int ReplyData = 3;
inline constexpr int ReplyAck = 6;
inline constexpr int ReplyNak = 21;
inline constexpr int ReplyPing = 147;

enum class Command : std::uint8_t {
    Ping = 0x92,
    EnterTuningMode = 0x40,
    ReadBlock = 0x02,
    WriteBlock = 0x01,
    ExitTuningMode = 0x72,
    TransmitOn = 0x84,
    TransmitOff = 0x82,
    SetTestChannel = 0x42,
    SetPowerLive = 0x44,
    SetPotLive = 0x65,
};

enum class PayloadForm {
    Empty,           // no payload: a 6-byte frame
    LengthPrefixed,  // 2-byte length, high byte first, then that many bytes
    BlockAccess,     // address 30 00, length 00 1C, and for a write the 28 bytes
};

struct CommandSpec {
    Command command;
    const char* name;
    PayloadForm form;
    std::size_t frameLength;
    int awaitedReply;
    int tries;
    int firstTimeoutMs;
    int timeoutStepMs;  // try k waits firstTimeoutMs + k * timeoutStepMs

    int TimeoutMs(int tryIndex) const { return firstTimeoutMs + tryIndex * timeoutStepMs; }
    int TotalTimeoutMs() const
    {
        int total = 0;
        for (int k = 0; k < tries; ++k) total += TimeoutMs(k);
        return total;
    }
};

extern const std::array<CommandSpec, 10> kCommandTable;
const CommandSpec& CommandInfo(Command command);
// nullptr for a byte that is no command code.
const CommandSpec* FindCommand(std::uint8_t code);

// CRC-16 (polynomial 0x8408 reflected, initial 0, no final xor) over
// bytes[1 .. count-1]: byte 0, the start byte, is skipped.
std::uint16_t FrameCrc(const std::uint8_t* bytes, std::size_t count);
// The same register over a whole range, without skipping anything.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes);

// A complete command frame: payload.size() + 6 bytes.
std::vector<std::uint8_t> BuildFrame(Command command, std::span<const std::uint8_t> payload);

// A reply frame as the radio sends it: 01 80 <code> <body> <crc hi> <crc lo>
// 04, the checksum over 0x80 .. the body's last byte. The tool never sends
// one; the simulated radio and the tests do.
std::vector<std::uint8_t> BuildReplyFrame(std::uint8_t code, std::span<const std::uint8_t> body);

// "01 72 92 74 EF 04": bytes as the logs and the tests show them.
std::string ToHex(std::span<const std::uint8_t> bytes);

// Payload helpers for the two non-empty forms.
std::vector<std::uint8_t> LengthPrefixedPayload(std::span<const std::uint8_t> body);
std::vector<std::uint8_t> BlockAccessPayload(std::span<const std::uint8_t> data = {});

// Block address and length of ReadBlock/WriteBlock.
inline constexpr std::uint8_t kBlockAddressHigh = 0x30;
inline constexpr std::uint8_t kBlockAddressLow = 0x00;
inline constexpr std::uint8_t kBlockLength = 0x1C;

}  // namespace trelvik
