/*
 * Builds frames for both directions and holds the command table that other code looks up.
 * BuildFrame and BuildReplyFrame differ just in the marker byte; BuildMarkedFrame does the
 * assembly and takes the checksum through FrameCrc and Crc16. The two payload helpers make the
 * bytes that go between code and checksum, so a payload is built first and then handed to
 * BuildFrame, which does not compare it with the table's form or length.
 */
#include "protocol/Frame.h"

#include <cassert>

namespace trelvik {

// clang-format off
const std::array<CommandSpec, 10> kCommandTable = {{
    // command                  name               payload form                 len  reply      tries first step
    {Command::Ping,            "Ping",            PayloadForm::Empty,           6,  ReplyPing, 5,  1000, -100},
    {Command::EnterTuningMode, "EnterTuningMode", PayloadForm::Empty,           6,  ReplyAck,  3,  500,  20},
    {Command::ReadBlock,       "ReadBlock",       PayloadForm::BlockAccess,     10, ReplyData, 5,  500,  20},
    {Command::WriteBlock,      "WriteBlock",      PayloadForm::BlockAccess,     38, ReplyAck,  5,  500,  50},
    {Command::ExitTuningMode,  "ExitTuningMode",  PayloadForm::Empty,           6,  ReplyAck,  5,  500,  20},
    {Command::TransmitOn,      "TransmitOn",      PayloadForm::LengthPrefixed,  9,  ReplyAck,  5,  500,  50},
    {Command::TransmitOff,     "TransmitOff",     PayloadForm::Empty,           6,  ReplyAck,  5,  500,  50},
    {Command::SetTestChannel,  "SetTestChannel",  PayloadForm::LengthPrefixed,  17, ReplyAck,  5,  500,  50},
    {Command::SetPowerLive,    "SetPowerLive",    PayloadForm::LengthPrefixed,  11, ReplyAck,  5,  500,  50},
    {Command::SetPotLive,      "SetPotLive",      PayloadForm::LengthPrefixed,  10, ReplyAck,  5,  500,  50},
}};
// clang-format on

const CommandSpec* FindCommand(std::uint8_t code)
{
    for (const auto& entry : kCommandTable) {
        if (static_cast<std::uint8_t>(entry.command) == code) return &entry;
    }
    return nullptr;
}

const CommandSpec& CommandInfo(Command command)
{
    const CommandSpec* entry = FindCommand(static_cast<std::uint8_t>(command));
    assert(entry != nullptr);
    // A new Command value needs a row in kCommandTable, since the reference returned is to the row
    // found.
    return *entry;
}

std::uint16_t Crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t reg = 0;
    for (std::uint8_t b : bytes) {
        reg ^= b;
        for (int bit = 0; bit < 8; ++bit) {
            // Works low bit first; the polynomial goes in when a 1 is shifted out. The single byte
            // 0x01 ends as 0x1189.
            reg = (reg & 1U) ? static_cast<std::uint16_t>((reg >> 1) ^ 0x8408U)
                             : static_cast<std::uint16_t>(reg >> 1);
        }
    }
    return reg;
}

std::uint16_t FrameCrc(const std::uint8_t* bytes, std::size_t count)
{
    // With fewer than 2 bytes nothing follows the start byte, and count - 1 would wrap round for
    // 0.
    if (bytes == nullptr || count < 2) return 0;
    return Crc16(std::span<const std::uint8_t>(bytes + 1, count - 1));
}

namespace {

std::vector<std::uint8_t> BuildMarkedFrame(std::uint8_t marker, std::uint8_t code, std::span<const std::uint8_t> body)
{
    // Reserved whole up front: GCC 12 at -O2 takes growing a short vector by
    // insert for an out-of-bounds copy.
    std::vector<std::uint8_t> frame;
    frame.reserve(body.size() + 6);
    frame.push_back(kFrameStart);
    frame.push_back(marker);
    frame.push_back(code);
    frame.insert(frame.end(), body.begin(), body.end());
    // Taken before the checksum bytes are added, so it covers marker, code and body. For Ping that
    // is 72 92, which gives 0x74EF, sent high byte first.
    const std::uint16_t crc = FrameCrc(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(kFrameEnd);
    return frame;
}

}  // namespace

std::vector<std::uint8_t> BuildFrame(Command command, std::span<const std::uint8_t> payload)
{
    return BuildMarkedFrame(kCommandMarker, static_cast<std::uint8_t>(command), payload);
}

std::vector<std::uint8_t> BuildReplyFrame(std::uint8_t code, std::span<const std::uint8_t> body)
{
    return BuildMarkedFrame(kReplyMarker, code, body);
}

std::string ToHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        // The blank goes before a byte, not after it, so none trails and an empty range gives an
        // empty text.
        if (!text.empty()) text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

std::vector<std::uint8_t> LengthPrefixedPayload(std::span<const std::uint8_t> body)
{
    std::vector<std::uint8_t> payload;
    payload.reserve(body.size() + 2);
    // The length counts the body alone and must fit 16 bits. Three body bytes give 00 03 and a
    // payload of 5, so a frame of 11, as in the SetPowerLive row.
    payload.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    payload.push_back(static_cast<std::uint8_t>(body.size() & 0xFF));
    payload.insert(payload.end(), body.begin(), body.end());
    return payload;
}

std::vector<std::uint8_t> BlockAccessPayload(std::span<const std::uint8_t> data)
{
    // Reserved up front: GCC 12 at -O3 warns falsely (-Warray-bounds) when an
    // insert has to grow a vector built from an initializer list.
    std::vector<std::uint8_t> payload;
    payload.reserve(4 + data.size());
    payload.push_back(kBlockAddressHigh);
    payload.push_back(kBlockAddressLow);
    payload.push_back(0x00);
    // Stays 28 whatever follows, so data must be empty for a read (a frame of 10) or the full 28
    // bytes for a write (a frame of 38).
    payload.push_back(kBlockLength);
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

}  // namespace trelvik
