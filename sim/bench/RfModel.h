#pragma once
// The radio's carrier as the bench's instruments see it, for one simulated
// unit made from a seed: output power against the power code per band and
// level (a curve of one of three shapes, spread from unit to unit), carrier frequency
// error against the reference-oscillator pot (a unit offset, a slope and a
// slight curvature), a small measurement noise, and a settle time during
// which readings still show the previous setting.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>

namespace trelvik::simbench {

using Clock = std::chrono::steady_clock;

struct RfSetting {
    int band = 0;
    int level = 0;  // 0 low, 1 high
    int powerCode = 32;
    int pot = 32;  // the reference-oscillator pot, 0..63 on the radio
    bool keyed = false;
    double carrierHz = 440.0e6;

    bool operator==(const RfSetting&) const = default;
};

// How a unit's output power rises with its power code.
enum class GainShape {
    // 1 - exp(-code / knee): steep from code 0, bending over early.
    Saturating,
    // tanh^2 of the drive above a turn-on code: dark below the turn-on, power
    // rising with the square of the drive at the bottom, saturating at the top.
    SquareLaw,
    // Nearly proportional to the code, bending over only slightly at the top.
    NearlyLinear,
};

class RfModel {
public:
    explicit RfModel(std::uint32_t seed, std::chrono::milliseconds settle = std::chrono::milliseconds(150),
                     GainShape shape = GainShape::Saturating);

    // The setting the radio now has; readings follow after the settle time.
    void SetBand(int band);
    void SetLevel(int level);
    void SetPowerCode(int code);
    void SetPot(int pot);
    void SetKeyed(bool keyed);
    void SetCarrierHz(double hz);
    void Apply(const RfSetting& setting);
    RfSetting Setting() const;
    std::chrono::milliseconds Settle() const { return settle_; }

    // The noiseless curves of this unit.
    double PowerDbm(int band, int level, int code) const;
    // The most this unit puts out at the setting: its power at the highest code.
    double SaturatedDbm(int band, int level) const { return PowerDbm(band, level, 63); }
    GainShape Shape() const { return shape_; }
    double FrequencyErrorHz(int pot) const;

    // What an instrument reads now (with noise), at the radio's antenna port;
    // nothing while the transmitter is off.
    std::optional<double> ReadPowerDbm();
    std::optional<double> ReadFrequencyHz();
    std::optional<double> ReadFrequencyErrorHz();

private:
    RfSetting Visible(Clock::time_point now) const;
    void Change(const RfSetting& next);
    // One part of the setting changed, the rest kept.
    template <class T>
    void Set(T RfSetting::*part, T value)
    {
        std::lock_guard lock(mutex_);
        RfSetting next = current_;
        next.*part = value;
        Change(next);
    }

    static constexpr std::size_t kCurves = 10;  // five bands, two levels
    std::uint32_t seed_;
    std::chrono::milliseconds settle_;
    GainShape shape_;
    std::array<double, kCurves> saturationW_{};
    std::array<double, kCurves> knee_{};
    std::array<double, kCurves> turnOn_{};
    double potOffsetHz_;
    double potSlopeHz_;
    double potCurvatureHz_;
    mutable std::mutex mutex_;
    RfSetting previous_;
    RfSetting current_;
    Clock::time_point changedAt_;
    std::mt19937 noise_;
};

}  // namespace trelvik::simbench
