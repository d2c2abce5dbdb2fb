#pragma once
// The instruments layer's tests against the simulated bench: one simulated
// unit keyed at high power behind its meter, counter and test set, the
// shipped profiles (shortened where a test waits for time-outs), and an
// instrument opened on a served resource.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "instruments/Instrument.h"
#include "sim/bench/RfModel.h"
#include "sim/bench/SimInstrument.h"

namespace trelvik::instruments::bench_fixture {

using namespace std::chrono_literals;
using simbench::Dialect;
using simbench::RfModel;
using simbench::SimInstrument;

inline constexpr double kCarrierHz = 440.0125e6;

inline Profile Shipped(const char* id) {
    ProfileLoad load = LoadProfile(std::filesystem::path(TRELVIK_SHIPPED_PROFILES) / (std::string(id) + ".json"));
    EXPECT_TRUE(load.ok) << load.error;
    return load.profile;
}

// The shipped profiles' times, shortened so the faults' time-outs are quick.
inline Profile Quick(const char* id) {
    Profile profile = Shipped(id);
    for (auto& [kind, measurement] : profile.measurements) {
        measurement.timeout = 300ms;
        measurement.settle = 60ms;
    }
    return profile;
}

struct Bench {
    RfModel model{42, 50ms};
    SimInstrument meter{Dialect::PowerMeter, model, 30.0};
    SimInstrument counter{Dialect::FrequencyCounter, model, 30.0};
    SimInstrument testSet{Dialect::RadioTestSet, model, 0.0};
    Bench() {
        model.Apply({.band = 1, .level = 1, .powerCode = 40, .pot = 100, .keyed = true, .carrierHz = kCarrierHz});
    }
    using RfSetting = simbench::RfSetting;
};

inline std::unique_ptr<Instrument> OpenOn(const std::string& resourceText, const Profile& profile, double lossDb) {
    ResourceParse parse = ParseResource(resourceText);
    EXPECT_TRUE(parse.ok) << parse.error;
    InstrumentOptions options;
    options.pathLossDb = lossDb;
    options.commandTimeout = 300ms;
    options.connectTimeout = 1000ms;
    OpenedInstrument opened = Instrument::Open(parse.resource, profile, options);
    EXPECT_TRUE(opened.instrument) << opened.error;
    return std::move(opened.instrument);
}

inline double Number(const InstrumentOutcome& outcome) {
    EXPECT_TRUE(std::holds_alternative<Value>(outcome)) << Describe(outcome);
    return std::holds_alternative<Value>(outcome) ? std::get<Value>(outcome).number : NAN;
}

}  // namespace trelvik::instruments::bench_fixture
