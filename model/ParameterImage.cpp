/*
 * Holds the tuning block as separate atomic bytes and converts power codes to the voltages shown
 * and back. Get and Set touch one byte and rely on its atomic alone, while Block, SetBlock and
 * SetPot take wholeLock_ because they handle several bytes as one unit. The voltage texts go
 * through FormatDouble, so their decimal point does not depend on the locale.
 */
#include "model/ParameterImage.h"

#include <charconv>

#include "model/TextNumbers.h"

namespace trelvik {

std::uint8_t ParameterImage::Get(std::size_t index) const
{
    return index < kSize ? bytes_[index].load() : 0;
}

void ParameterImage::Set(std::size_t index, std::uint8_t value)
{
    if (index < kSize) {
        bytes_[index].store(value);
    }
}

std::array<std::uint8_t, ParameterImage::kBlockSize> ParameterImage::Block() const
{
    std::lock_guard lock(wholeLock_);
    std::array<std::uint8_t, kBlockSize> block{};
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        block[i] = bytes_[i].load();
    }
    return block;
}

void ParameterImage::SetBlock(const std::array<std::uint8_t, kBlockSize>& block)
{
    std::lock_guard lock(wholeLock_);
    for (std::size_t i = 0; i < kBlockSize; ++i) {
        bytes_[i].store(block[i]);
    }
}

void ParameterImage::SetPot(std::uint8_t pot)
{
    std::lock_guard lock(wholeLock_);
    bytes_[kPot].store(pot);
    bytes_[kPotCopy].store(pot);
}

ParameterImage& TheParameterImage()
{
    static ParameterImage image;
    return image;
}

double PowerCodeToVolts(std::uint8_t code)
{
    return code * 0.0355556 + 1.04;
}

int VoltsToPowerCode(double volts)
{
    // For results from 0 up, adding 0.5 makes the cut round to the nearest code: 1.79 V gives
    // 21.09 + 0.5 = 21.59, so 21, which shows as 1.79 again.
    return static_cast<int>((volts - 1.04) / 0.0355556 + 0.5);
}

std::string FormatPowerVolts(std::uint8_t code)
{
    return FormatDouble("%.2f", PowerCodeToVolts(code));
}

double ShownPowerVolts(std::uint8_t code)
{
    // Read back from the text itself, so the number and the field never differ.
    const std::string shown = FormatPowerVolts(code);
    double value = 0;
    std::from_chars(shown.data(), shown.data() + shown.size(), value);
    return value;
}

}  // namespace trelvik
