#pragma once
// What each command carries after its code, in one place: the tool builds a
// command's payload with these, and a radio (the simulated one) reads it back
// with the decoder beside each builder. Decoders take a whole command frame
// whose payload fits its form (PayloadFits); the frame's length is the one
// the command table gives.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/Frame.h"

namespace trelvik {

// The 28 bytes of the radio's tuning block, as ReadBlock's data reply brings
// them and WriteBlock sends them.
using BlockBytes = std::array<std::uint8_t, kBlockLength>;

// Both 24-bit frequency codes of a test channel, high byte first.
using ChannelCodes = std::array<std::uint8_t, 6>;

// SetTestChannel: 00 09 | 00 <code 1> <code 2> <power level> 00
struct TestChannelPayload {
    ChannelCodes channel{};
    std::uint8_t powerLevel = 0;  // 0 low power, 1 high power
};

// SetPowerLive: 00 03 | <power level> <code> <selector>
struct LivePowerPayload {
    std::uint8_t powerLevel = 0;
    std::uint8_t code = 0;
    std::uint8_t selector = 0;
};

// Whether the bytes after the code fit the command's payload form: a length
// field that agrees with the frame's length, or the block address and length
// of a block access.
bool PayloadFits(std::span<const std::uint8_t> frame, const CommandSpec& entry);

// TransmitOn: 00 01 | 00
std::vector<std::uint8_t> TransmitOnPayload();

std::vector<std::uint8_t> TestChannelPayloadBytes(const TestChannelPayload& payload);
TestChannelPayload DecodeTestChannel(std::span<const std::uint8_t> frame);

std::vector<std::uint8_t> LivePowerPayloadBytes(const LivePowerPayload& payload);
LivePowerPayload DecodeLivePower(std::span<const std::uint8_t> frame);

// SetPotLive: 00 02 | 00 <pot>
std::vector<std::uint8_t> LivePotPayload(std::uint8_t pot);
std::uint8_t DecodeLivePot(std::span<const std::uint8_t> frame);

// ReadBlock: 30 00 00 1C; WriteBlock: 30 00 00 1C and the 28 bytes.
std::vector<std::uint8_t> ReadBlockPayload();
std::vector<std::uint8_t> WriteBlockPayload(const BlockBytes& block);
BlockBytes DecodeWriteBlock(std::span<const std::uint8_t> frame);

}  // namespace trelvik
