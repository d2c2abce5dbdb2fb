#pragma once
// The radio's carrier as the bench's instruments see it, for one simulated
// unit made from a seed: output power against the power code per band and
// level (a saturating curve, spread from unit to unit), carrier frequency
// error against the reference-oscillator pot (a unit offset, a slope and a
// slight curvature), a small measurement noise, and a settle time during
// which readings still show the previous setting.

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

class RfModel {
public:
    explicit RfModel(std::uint32_t seed, std::chrono::milliseconds settle = std::chrono::milliseconds(150));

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

    std::uint32_t seed_;
    std::chrono::milliseconds settle_;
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
