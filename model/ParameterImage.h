#pragma once
// The tool's copy of the radio's 28-byte tuning block, plus the few bytes
// around it that the protocol refers to (byte 32 is the block address low byte
// a data reply must carry). All zero at start.
//
// The image is written on the window's thread (reply parser, editors) and read
// on the job worker's thread, so each byte is an atomic: a byte read while an
// editor writes it is either the old or the new value, never a torn one.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace trelvik {

class ParameterImage {
public:
    static constexpr std::size_t kSize = 40;
    static constexpr std::size_t kBlockSize = 28;
    static constexpr std::size_t kAddressLowByte = 32;

    // Power codes, selector pairs and pot, by byte index.
    static constexpr std::size_t kLowPowerFirst = 3;    // bytes 3..7: F1..F5
    static constexpr std::size_t kHighPowerFirst = 10;  // bytes 10..14: F1..F5
    static constexpr std::size_t kSelectorFirst = 17;   // bytes 17..21: F1..F5
    static constexpr std::size_t kPot = 24;
    static constexpr std::size_t kPotCopy = 26;

    ParameterImage() = default;
    ParameterImage(const ParameterImage&) = delete;
    ParameterImage& operator=(const ParameterImage&) = delete;

    // Indexes outside the image read as 0 and are not written.
    std::uint8_t Get(std::size_t index) const;
    void Set(std::size_t index, std::uint8_t value);

    // The block, and the pot with its copy, change and are read whole: a
    // reply copied in on one thread never meets half of an editor's change
    // on another.
    std::array<std::uint8_t, kBlockSize> Block() const;
    void SetBlock(const std::array<std::uint8_t, kBlockSize>& block);
    void SetPot(std::uint8_t pot);  // bytes 24 and 26

private:
    std::array<std::atomic<std::uint8_t>, kSize> bytes_{};
    mutable std::mutex wholeLock_;
};

static_assert(ParameterImage::kLowPowerFirst + 5 <= ParameterImage::kHighPowerFirst);
static_assert(ParameterImage::kHighPowerFirst + 5 <= ParameterImage::kSelectorFirst);
static_assert(ParameterImage::kSelectorFirst + 5 <= ParameterImage::kPot);
static_assert(ParameterImage::kPot < ParameterImage::kPotCopy && ParameterImage::kPotCopy < ParameterImage::kBlockSize);
static_assert(ParameterImage::kBlockSize <= ParameterImage::kAddressLowByte &&
              ParameterImage::kAddressLowByte < ParameterImage::kSize);

// The program's one image. Parser and window take it by reference, so tests
// hand them images of their own.
ParameterImage& TheParameterImage();

// code x 0.0355556 + 1.04, in double precision.
double PowerCodeToVolts(std::uint8_t code);
// Its inverse for a typed voltage: (V - 1.04) / 0.0355556 + 0.5, truncated
// toward zero; negative below about 0.987 V, so only a result from 0 up is a
// code.
int VoltsToPowerCode(double volts);
// The voltage of a code as the fields show it ("%.2f").
std::string FormatPowerVolts(std::uint8_t code);
// The same voltage as a number, to the hundredth the fields show (1.79, not
// 1.7900000214...): what a report or JSON carries.
double ShownPowerVolts(std::uint8_t code);

// The editors' range: power codes and the pot go from 0 to 63, and a typed
// power voltage is taken only up to that of code 63.
inline constexpr std::uint8_t kMaxEditorCode = 63;
inline constexpr double kMaxPowerVolts = 3.28;

// One click of an up-down control on a power code or the pot. Only the sign
// of `delta` counts: up, 63 wraps to 0; down, 0 wraps to 63. A byte above 63,
// as a radio may deliver one, steps as a byte (255 + 1 is 0).
constexpr std::uint8_t StepCode(std::uint8_t code, int delta)
{
    if (delta > 0) return code == kMaxEditorCode ? 0 : static_cast<std::uint8_t>(code + 1);
    return code == 0 ? kMaxEditorCode : static_cast<std::uint8_t>(code - 1);
}

// A selector byte holds the low-power index in bits 0-3, high power in 4-7.
constexpr std::uint8_t LowSelector(std::uint8_t selectorByte) { return selectorByte & 0x0F; }
constexpr std::uint8_t HighSelector(std::uint8_t selectorByte) { return static_cast<std::uint8_t>(selectorByte >> 4); }

}  // namespace trelvik
