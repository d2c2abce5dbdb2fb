/*
 * Turns command values into payload bytes and reads them back out of a frame. The builders return
 * only the payload, which BuildFrame wraps, while the decoders take the complete frame and so
 * count from kBodyAt or kBlockDataAt. The decoders do no length check: the frame must already be
 * long enough for the fields they read. Builder and decoder of a pair must keep the same byte
 * order.
 */
#include "protocol/Payloads.h"

#include <algorithm>

namespace trelvik {

namespace {

// A command frame: 01 72 <code>, then the payload from this offset.
constexpr std::size_t kPayloadAt = 3;
// A length-prefixed payload's body starts after its two length bytes.
constexpr std::size_t kBodyAt = kPayloadAt + 2;
// A block access's data starts after address and length.
constexpr std::size_t kBlockDataAt = kPayloadAt + 4;

}  // namespace

bool PayloadFits(std::span<const std::uint8_t> frame, const CommandSpec& entry)
{
    switch (entry.form) {
    case PayloadForm::Empty:
        return true;
    case PayloadForm::LengthPrefixed: {
        if (frame.size() < kBodyAt) return false;
        // High byte first. A SetPotLive frame holds 00 02 here, and 5 + 2 + 3 = 10 is its size.
        const std::size_t length = static_cast<std::size_t>(frame[kPayloadAt] << 8 | frame[kPayloadAt + 1]);
        // The body, then checksum (2) and end byte (1).
        return kBodyAt + length + 3 == frame.size();
    }
    case PayloadForm::BlockAccess:
        // Looks at address and length field only, so a read request and a write with its data pass
        // the same test.
        return frame.size() >= kBlockDataAt && frame[kPayloadAt] == kBlockAddressHigh &&
               frame[kPayloadAt + 1] == kBlockAddressLow && frame[kPayloadAt + 2] == 0x00 &&
               frame[kPayloadAt + 3] == kBlockLength;
    }
    return false;
}

std::vector<std::uint8_t> TransmitOnPayload()
{
    const std::uint8_t body[] = {0x00};
    return LengthPrefixedPayload(body);
}

std::vector<std::uint8_t> TestChannelPayloadBytes(const TestChannelPayload& payload)
{
    std::vector<std::uint8_t> body;
    // The 3 are a zero before the channel, then the power level and a zero after it. With 6
    // channel bytes the body is 9 and the frame 17.
    body.reserve(payload.channel.size() + 3);
    body.push_back(0x00);
    body.insert(body.end(), payload.channel.begin(), payload.channel.end());
    body.push_back(payload.powerLevel);
    body.push_back(0x00);
    return LengthPrefixedPayload(body);
}

TestChannelPayload DecodeTestChannel(std::span<const std::uint8_t> frame)
{
    TestChannelPayload payload;
    const auto channel = frame.subspan(kBodyAt + 1, payload.channel.size());
    std::copy(channel.begin(), channel.end(), payload.channel.begin());
    payload.powerLevel = frame[kBodyAt + 1 + payload.channel.size()];
    return payload;
}

std::vector<std::uint8_t> LivePowerPayloadBytes(const LivePowerPayload& payload)
{
    const std::uint8_t body[] = {payload.powerLevel, payload.code, payload.selector};
    return LengthPrefixedPayload(body);
}

LivePowerPayload DecodeLivePower(std::span<const std::uint8_t> frame)
{
    return {frame[kBodyAt], frame[kBodyAt + 1], frame[kBodyAt + 2]};
}

std::vector<std::uint8_t> LivePotPayload(std::uint8_t pot)
{
    const std::uint8_t body[] = {0x00, pot};
    return LengthPrefixedPayload(body);
}

std::uint8_t DecodeLivePot(std::span<const std::uint8_t> frame)
{
    // Byte 6 of the frame: the pot follows the zero that starts the body.
    return frame[kBodyAt + 1];
}

std::vector<std::uint8_t> ReadBlockPayload()
{
    return BlockAccessPayload();
}

std::vector<std::uint8_t> WriteBlockPayload(const BlockBytes& block)
{
    return BlockAccessPayload(block);
}

BlockBytes DecodeWriteBlock(std::span<const std::uint8_t> frame)
{
    BlockBytes block{};
    // Starts at offset 7, so 28 data bytes end just before offset 35, where the checksum begins; a
    // shorter frame would break subspan's precondition.
    const auto data = frame.subspan(kBlockDataAt, block.size());
    std::copy(data.begin(), data.end(), block.begin());
    return block;
}

}  // namespace trelvik
