#pragma once
// The radio's test channel: the carrier it keys on when told to transmit.
// On the wire it is two 24-bit frequency codes of 3 bytes each, most
// significant first, each counting 62.5 Hz steps (16 000 a megahertz); the
// radio keys on the first, and the tool always sends the same code twice.

#include <array>
#include <cstdint>

namespace trelvik {

class TestChannel {
public:
    static constexpr double kStepHz = 62.5;
    static constexpr double kStepsPerMhz = 16000.0;
    using Bytes = std::array<std::uint8_t, 6>;

    constexpr TestChannel() = default;
    // Only the code's low 24 bits are the radio's.
    constexpr explicit TestChannel(std::uint32_t code) : code_(code & 0xFFFFFFu) {}

    // The step at or below `mhz` (a field's frequency, as the radio's own
    // program rounded it: down).
    static constexpr TestChannel FromMhz(double mhz) { return TestChannel(static_cast<std::uint32_t>(mhz * kStepsPerMhz)); }
    static constexpr TestChannel FromHz(double hz) { return TestChannel(static_cast<std::uint32_t>(hz / kStepHz)); }
    // The channel the radio keys on: the first of the two codes.
    static constexpr TestChannel FromBytes(const Bytes& bytes)
    {
        return TestChannel((std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2]);
    }

    constexpr std::uint32_t Code() const { return code_; }
    constexpr double CarrierHz() const { return static_cast<double>(code_) * kStepHz; }
    // Both codes, as the radio takes them.
    constexpr Bytes ToBytes() const
    {
        const auto hi = static_cast<std::uint8_t>(code_ >> 16);
        const auto mid = static_cast<std::uint8_t>(code_ >> 8);
        const auto lo = static_cast<std::uint8_t>(code_);
        return {hi, mid, lo, hi, mid, lo};
    }

    friend constexpr bool operator==(TestChannel, TestChannel) = default;

private:
    std::uint32_t code_ = 0;
};

}  // namespace trelvik
