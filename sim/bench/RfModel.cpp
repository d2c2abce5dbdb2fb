/*
 * Simulates what instruments would read from one radio unit, whose power and frequency curves are
 * fixed by a seed. A new setting passes through Change(), which keeps the old one visible until
 * the settle time has passed. The readings take the visible setting, give nothing while it is not
 * keyed, and add a little noise to the curve's value. They share mutex_ with Apply() and
 * Setting().
 */
#include "sim/bench/RfModel.h"

#include <algorithm>
#include <cmath>

namespace trelvik::simbench {
namespace {

// A value in [-1, 1) fixed by the unit's seed and what it is for.
double UnitSpread(std::uint32_t seed, std::uint32_t a, std::uint32_t b) {
    // A fresh generator per call makes the value depend on these three numbers alone, not on the
    // order of calls or on noise_.
    std::seed_seq sequence{seed, a, b};
    std::mt19937 generator(sequence);
    return std::uniform_real_distribution<double>(-1.0, 1.0)(generator);
}

constexpr double kPowerNoiseDb = 0.01;
constexpr double kFrequencyNoiseHz = 1.0;
// The pot's middle; a unit's offset is small enough that the pot's range,
// 0..63, always reaches zero error.
constexpr int kPotMiddle = 32;

}  // namespace

RfModel::RfModel(std::uint32_t seed, std::chrono::milliseconds settle, GainShape shape)
    : seed_(seed),
      settle_(settle),
      shape_(shape),
      potOffsetHz_(300.0 * UnitSpread(seed, 1, 0)),
      potSlopeHz_(-12.0 * (1.0 + 0.1 * UnitSpread(seed, 2, 0))),
      potCurvatureHz_(0.004 * (1.0 + 0.3 * UnitSpread(seed, 3, 0))),
      changedAt_(Clock::now() - settle),
      noise_(seed) {
    // Each band's and level's curve, spread from unit to unit.
    for (std::uint32_t key = 0; key < kCurves; ++key) {
        // Odd keys are the high level, about 5 W, and even keys the low one, about 1.2 W; this
        // must match the key built in PowerDbm().
        saturationW_[key] = (key % 2 > 0 ? 5.0 : 1.2) * (1.0 + 0.08 * UnitSpread(seed, 10, key));
        knee_[key] = 16.0 * (1.0 + 0.1 * UnitSpread(seed, 11, key));
        turnOn_[key] = 5.0 + 1.5 * UnitSpread(seed, 12, key);
    }
}

double RfModel::PowerDbm(int band, int level, int code) const {
    // Two curves per band: band 2 at level 1 uses key 5. The clamps keep the index within 0..9.
    const auto key = static_cast<std::size_t>(std::clamp(band, 0, 4) * 2 + std::clamp(level, 0, 1));
    const double saturationW = saturationW_[key];
    const double knee = knee_[key];
    const double c = std::max(code, 0);
    double watts = 0.0;
    switch (shape_) {
    // With 5 W and a knee of 16, code 16 gives 5 * (1 - 1/e) = 3.16 W, or about 35 dBm.
    case GainShape::Saturating: watts = saturationW * (1.0 - std::exp(-c / knee)); break;
    case GainShape::SquareLaw: {
        // Dark below the turn-on; the amplitude straight above it.
        const double turnOn = turnOn_[key];
        const double drive = std::max(c - turnOn, 0.0) / (1.9 * knee);
        watts = saturationW * std::pow(std::tanh(drive), 2.0);
        break;
    }
    // Dividing by 0.85 makes code 63 give exactly saturationW.
    case GainShape::NearlyLinear: watts = saturationW * (c / 63.0) * (1.0 - 0.15 * (c / 63.0)) / 0.85; break;
    }
    // Keeps the logarithm finite at zero watts: code 0 reads -30 dBm.
    watts += 1e-6;
    return 10.0 * std::log10(watts * 1000.0);
}

double RfModel::FrequencyErrorHz(int pot) const {
    double d = pot - kPotMiddle;
    // With an offset of 120 Hz and a slope of -12, pot 42 (d = 10) leaves only the curvature's 0.4
    // Hz.
    return potOffsetHz_ + potSlopeHz_ * d + potCurvatureHz_ * d * d;
}

void RfModel::Change(const RfSetting& next) {
    Clock::time_point now = Clock::now();
    // A change within the settle time starts from what the instrument shows.
    previous_ = Visible(now);
    // Overwritten only after Visible() has read them. If B replaces A and C follows before B
    // settles, A stays visible and the settle time starts again.
    current_ = next;
    changedAt_ = now;
}

void RfModel::SetBand(int band) { Set(&RfSetting::band, band); }
void RfModel::SetLevel(int level) { Set(&RfSetting::level, level); }
void RfModel::SetPowerCode(int code) { Set(&RfSetting::powerCode, code); }
void RfModel::SetPot(int pot) { Set(&RfSetting::pot, pot); }
void RfModel::SetKeyed(bool keyed) { Set(&RfSetting::keyed, keyed); }
void RfModel::SetCarrierHz(double hz) { Set(&RfSetting::carrierHz, hz); }
// Changes all fields as one step, and restarts the settle time even when the setting is the same,
// so callers compare first.
void RfModel::Apply(const RfSetting& setting) {
    std::lock_guard lock(mutex_);
    Change(setting);
}

RfSetting RfModel::Setting() const {
    std::lock_guard lock(mutex_);
    return current_;
}

RfSetting RfModel::Visible(Clock::time_point now) const {
    return now - changedAt_ < settle_ ? previous_ : current_;
}

std::optional<double> RfModel::ReadPowerDbm() {
    // The lock also covers noise_, which each draw advances.
    std::lock_guard lock(mutex_);
    RfSetting seen = Visible(Clock::now());
    if (!seen.keyed) return std::nullopt;
    return PowerDbm(seen.band, seen.level, seen.powerCode) + std::normal_distribution<double>(0.0, kPowerNoiseDb)(noise_);
}

std::optional<double> RfModel::ReadFrequencyErrorHz() {
    std::lock_guard lock(mutex_);
    RfSetting seen = Visible(Clock::now());
    if (!seen.keyed) return std::nullopt;
    return FrequencyErrorHz(seen.pot) + std::normal_distribution<double>(0.0, kFrequencyNoiseHz)(noise_);
}

std::optional<double> RfModel::ReadFrequencyHz() {
    std::lock_guard lock(mutex_);
    RfSetting seen = Visible(Clock::now());
    if (!seen.keyed) return std::nullopt;
    return seen.carrierHz + FrequencyErrorHz(seen.pot) +
           std::normal_distribution<double>(0.0, kFrequencyNoiseHz)(noise_);
}

}  // namespace trelvik::simbench
