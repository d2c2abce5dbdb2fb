#pragma once
// What an auto-tune aims at, as data: per band the test frequency and the
// target power at low and at high level, the reference oscillator's test
// frequency and the largest frequency error allowed, and the limits that
// keep the radio whole (the largest code step, the power no step may exceed,
// the longest the transmitter stays keyed and the cool-down after it). One
// JSON file per radio type; profiles/tuning/ ships a typical UHF portable.

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace trelvik::autotune {

inline constexpr int kBands = 5;
inline constexpr double kLowestTestMhz = 403.0;
inline constexpr double kHighestTestMhz = 470.0;

struct BandTarget {
    double testMhz = 0.0;
    std::array<double, 2> targetW{};  // [0] low power, [1] high power
};

struct TuningProfile {
    std::string file;  // where it came from
    std::string name;
    std::array<BandTarget, kBands> bands{};  // F1..F5
    double toleranceDb = 0.3;   // a power within target ± this is in tolerance
    int maxCodeStep = 8;        // the largest change of a power code in one step
    double ceilingW = 5.0;      // no step may be predicted to put out more
    std::chrono::milliseconds maxKeyed{60000};
    std::chrono::milliseconds coolDown{15000};
    double vctcxoTestMhz = 0.0;
    double maxErrorPpm = 1.0;   // the largest frequency error allowed
    int maxPotStep = 8;         // the largest change of the pot in one step

    double MaxErrorHz() const { return maxErrorPpm * vctcxoTestMhz; }
};

struct TuningProfileLoad {
    bool ok = false;
    TuningProfile profile;
    std::string error;  // "<file>: <field>: what is wrong"
};

TuningProfileLoad ParseTuningProfile(std::string_view json, const std::string& fileName);
TuningProfileLoad LoadTuningProfile(const std::filesystem::path& file);

// The profile as the JSON it was read from (for the report).
std::string TuningProfileJson(const TuningProfile& profile);

// "F1".."F5".
std::string BandName(int band);

}  // namespace trelvik::autotune
