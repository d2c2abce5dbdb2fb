// The searches on their own, against the simulated bench's curves: units
// from many seeds, a weak amplifier that saturates below its target, a dead
// one, an oscillator the pot cannot bring in, and probes that fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <set>

#include "autotune/Search.h"
#include "sim/bench/RfModel.h"

namespace trelvik::autotune {
namespace {

using simbench::RfModel;

double Dbm(double watts) { return 10.0 * std::log10(watts * 1000.0); }

// A probe over one unit's noiseless curve with the instruments' noise added,
// recording every code it was asked for.
struct PowerBench {
    PowerBench(const RfModel& u, int b, int l, double n = 0.01) : unit(u), band(b), level(l), noiseDb(n) {}
    const RfModel& unit;
    int band;
    int level;
    double noiseDb;
    std::mt19937 noise{7};
    std::vector<int> asked;

    Probe operator()(int code)
    {
        asked.push_back(code);
        return Probe::Measured(unit.PowerDbm(band, level, code) + std::normal_distribution<double>(0, noiseDb)(noise));
    }
};

PowerSearchLimits Limits(double targetW, double ceilingW = 5.0)
{
    PowerSearchLimits limits;
    limits.targetDbm = Dbm(targetW);
    limits.toleranceDb = 0.3;
    limits.ceilingDbm = Dbm(ceilingW);
    limits.maxStep = 8;
    return limits;
}

void ExpectStepsWithinLimit(const std::vector<int>& asked, int start, int maxStep)
{
    int from = start;
    for (const int code : asked) {
        EXPECT_LE(std::abs(code - from), maxStep) << "step " << from << " -> " << code;
        EXPECT_GE(code, 0);
        EXPECT_LE(code, 63);
        from = code;
    }
}

TEST(PowerSearch, MeetsEveryTargetOfManyUnitsWithinTheStepLimit)
{
    // Seeds across the unit spread; both levels, starting from the demo
    // radio's codes and from either end of the range.
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        const RfModel unit(seed);
        for (int band = 0; band < 5; ++band) {
            for (int level = 0; level < 2; ++level) {
                for (const int start : {level == 0 ? 20 + 2 * band : 44 + 2 * band, 0, 63}) {
                    SCOPED_TRACE("seed " + std::to_string(seed) + " F" + std::to_string(band + 1) + " level " +
                                 std::to_string(level) + " from " + std::to_string(start));
                    PowerBench bench{unit, band, level};
                    const auto limits = Limits(level == 0 ? 1.0 : 4.0);
                    const PowerSearchResult result = SearchPowerCode(start, limits, std::ref(bench));
                    ASSERT_EQ(result.end, SettingEnd::InTolerance) << result.why;
                    ASSERT_TRUE(result.best);
                    EXPECT_LE(std::abs(result.best->dBm - limits.targetDbm), limits.toleranceDb);
                    // Fewer than a plain bisection over 64 codes would need,
                    // plus the steps the limit forces from a far start.
                    EXPECT_LE(result.readings.size(), 6u + (start == 0 || start == 63 ? 3u : 0u));
                    ASSERT_EQ(result.readings.size(), bench.asked.size());
                    ExpectStepsWithinLimit(bench.asked, start, limits.maxStep);
                    // The code taken is the one whose reading is closest.
                    for (const PowerReading& r : result.readings) {
                        EXPECT_GE(std::abs(r.dBm - limits.targetDbm) + 1e-12,
                                  std::abs(result.best->dBm - limits.targetDbm));
                    }
                }
            }
        }
    }
}

TEST(PowerSearch, NeverStepsToACodeAboveTheCeiling)
{
    // A ceiling just above the target's tolerance: from below, no reading
    // may exceed it, whatever the unit.
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const RfModel unit(seed);
        // From a low code, and from a byte beyond the editors' range, which
        // says nothing of where the power is.
        for (const int start : {4, 200}) {
            PowerBench bench{unit, 2, 1};
            const auto limits = Limits(4.0, 4.4);
            const PowerSearchResult result = SearchPowerCode(start, limits, std::ref(bench));
            EXPECT_EQ(result.end, SettingEnd::InTolerance) << result.why;
            for (const PowerReading& r : result.readings) EXPECT_LE(r.dBm, limits.ceilingDbm) << "code " << r.code;
        }
    }
}

TEST(PowerSearch, EndsEachWayWithItsReason)
{
    const RfModel unit(11);
    struct Case {
        const char* what;
        double targetW;
        std::function<Probe(int, int)> probe;  // (code, reading number)
        SettingEnd end;
        const char* words;  // in the reason
        std::size_t readings;
    };
    const auto curve = [&unit](int code) { return Probe::Measured(unit.PowerDbm(0, 1, code)); };
    const Case cases[] = {
        {"a weak amplifier saturates below its target", 6.5, [&](int code, int) { return curve(code); },
         SettingEnd::CannotReach, "W at code", 0},
        {"a dead unit shows the sensor's floor", 4.0, [](int, int) { return Probe::Measured(-40.0); },
         SettingEnd::NoCarrier, "check the cable, the attenuator and the instrument", 0},
        {"the instrument says there is nothing", 4.0,
         [](int, int) { return Probe{Probe::Status::NoCarrier, 0, "9.91E37"}; }, SettingEnd::NoCarrier, "9.91E37", 0},
        {"the instrument fails at the third reading", 4.0,
         [&](int code, int n) { return n == 2 ? Probe{Probe::Status::Fault, 0, "no answer"} : curve(code + 40); },
         SettingEnd::Fault, "no answer", 2},
        {"the user stops it at the second reading", 4.0,
         [&](int code, int n) { return n == 1 ? Probe{Probe::Status::Aborted, 0, ""} : curve(code + 40); },
         SettingEnd::Aborted, "stopped", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int n = 0;
        auto limits = Limits(c.targetW, 6.0);
        limits.toleranceDb = 0.1;
        const PowerSearchResult result = SearchPowerCode(44, limits, [&](int code) { return c.probe(code, n++); });
        EXPECT_EQ(result.end, c.end) << result.why;
        EXPECT_NE(result.why.find(c.words), std::string::npos) << result.why;
        if (c.readings > 0) {
            EXPECT_EQ(result.readings.size(), c.readings);
        }
    }
}

TEST(PowerSearch, SaturatedUnitNamesTheBestPowerReachedAndTakesIt)
{
    const RfModel unit(3);
    PowerBench bench{unit, 4, 1, 0.0};
    const PowerSearchResult result = SearchPowerCode(44, Limits(6.5, 8.0), std::ref(bench));
    ASSERT_EQ(result.end, SettingEnd::CannotReach);
    ASSERT_TRUE(result.best);
    double highest = -100;
    for (const PowerReading& r : result.readings) highest = std::max(highest, r.dBm);
    EXPECT_DOUBLE_EQ(result.best->dBm, highest);
    char watts[16];
    std::snprintf(watts, sizeof watts, "%.2f W", std::pow(10.0, highest / 10.0) / 1000.0);
    EXPECT_NE(result.why.find(std::string("best reached ") + watts), std::string::npos) << result.why;
}

TEST(PowerSearch, ACurveThatJumpsOverTheToleranceEndsOutOfToleranceAtTheClosestCode)
{
    // 1 dB per code around the target: no code lands within 0.1 dB.
    const auto limits = [] {
        PowerSearchLimits l;
        l.targetDbm = 30.45;
        l.toleranceDb = 0.1;
        l.ceilingDbm = 40.0;
        return l;
    }();
    const PowerSearchResult result =
        SearchPowerCode(20, limits, [](int code) { return Probe::Measured(10.0 + 1.0 * code); });
    EXPECT_EQ(result.end, SettingEnd::OutOfTolerance) << result.why;
    ASSERT_TRUE(result.best);
    EXPECT_EQ(result.best->code, 20);
}

// Units of each curve shape, targets across 10-90 % of each unit's own
// saturated power, from the demo radio's codes and from either end: every
// setting ends within tolerance, or, where one code's step is wider than the
// tolerance, on the code closest to the target; never "no carrier" on a live
// amplifier, never a reading above the ceiling, never a step over the limit.
TEST(PowerSearch, ReachesTargetsAcrossEveryCurveShape)
{
    struct Shape {
        simbench::GainShape shape;
        const char* name;
    };
    const Shape shapes[] = {{simbench::GainShape::Saturating, "saturating"},
                            {simbench::GainShape::SquareLaw, "square-law"},
                            {simbench::GainShape::NearlyLinear, "nearly linear"}};
    int darkMidSearch = 0;
    for (const Shape& shape : shapes) {
        for (std::uint32_t seed = 1; seed <= 12; ++seed) {
            const RfModel unit(seed, std::chrono::milliseconds(150), shape.shape);
            for (const double fraction : {0.1, 0.25, 0.5, 0.75, 0.9}) {
                for (int band = 0; band < 5; band += 2) {
                    for (int level = 0; level < 2; ++level) {
                        for (const int start : {level == 0 ? 20 + 2 * band : 44 + 2 * band, 0, 63}) {
                            SCOPED_TRACE(std::string(shape.name) + " seed " + std::to_string(seed) + " at " +
                                         std::to_string(fraction) + " F" + std::to_string(band + 1) + " level " +
                                         std::to_string(level) + " from " + std::to_string(start));
                            PowerBench bench{unit, band, level};
                            PowerSearchLimits limits;
                            limits.targetDbm = unit.SaturatedDbm(band, level) + 10.0 * std::log10(fraction);
                            limits.ceilingDbm = unit.SaturatedDbm(band, level) + 1.0;
                            const PowerSearchResult result = SearchPowerCode(start, limits, std::ref(bench));
                            ASSERT_TRUE(result.best) << result.why;
                            ExpectStepsWithinLimit(bench.asked, start, limits.maxStep);
                            EXPECT_LE(result.readings.size(), 12u);
                            for (const PowerReading& r : result.readings) {
                                EXPECT_LE(r.dBm, limits.ceilingDbm);
                                if (r.dark && &r != &result.readings.front()) ++darkMidSearch;
                            }
                            // The code of this unit closest to the target, noiseless.
                            int truth = 0;
                            const auto off = [&](int code) {
                                return std::abs(unit.PowerDbm(band, level, code) - limits.targetDbm);
                            };
                            for (int code = 0; code <= 63; ++code) {
                                if (off(code) < off(truth)) truth = code;
                            }
                            constexpr double kNoise = 0.05;
                            if (off(truth) <= limits.toleranceDb - kNoise) {
                                ASSERT_EQ(result.end, SettingEnd::InTolerance) << result.why;
                                EXPECT_LE(std::abs(result.best->dBm - limits.targetDbm), limits.toleranceDb);
                            } else if (result.end != SettingEnd::InTolerance) {
                                ASSERT_EQ(result.end, SettingEnd::OutOfTolerance) << result.why;
                                EXPECT_LE(off(result.best->code), off(truth) + kNoise) << "closest code " << truth;
                            }
                        }
                    }
                }
            }
        }
    }
    // The square-law units' dark bottom was met on the way down, and passed.
    EXPECT_GT(darkMidSearch, 0);
}

TEST(PowerSearch, ADarkReadingBelowTheTurnOnRaisesTheBracketAndTheSearchGoesOn)
{
    // Straight on the amplitude from a turn-on at code 22, dark below it:
    // from code 30 (0.1 W) to 25 mW the first step lands in the dark, the
    // next from there.
    const auto curve = [](int code) {
        return Probe::Measured(code > 22 ? 20.0 * std::log10((code - 22) * 1.25) : -45.0);
    };
    PowerSearchLimits limits;
    limits.targetDbm = Dbm(0.025);
    limits.ceilingDbm = Dbm(5.0);
    std::vector<int> asked;
    const PowerSearchResult result = SearchPowerCode(30, limits, [&](int code) {
        asked.push_back(code);
        return curve(code);
    });
    EXPECT_EQ(result.end, SettingEnd::InTolerance) << result.why;
    EXPECT_EQ(asked, (std::vector<int>{30, 22, 24, 26}));
    ASSERT_TRUE(result.best);
    EXPECT_EQ(result.best->code, 26);
    ASSERT_EQ(result.readings.size(), 4u);
    EXPECT_TRUE(result.readings[1].dark);

    // A turn-on whose first code already gives more than the target: the
    // code closest to it, out of tolerance, and no word of a cable.
    limits.targetDbm = 1.0;
    const PowerSearchResult above = SearchPowerCode(30, limits, curve);
    EXPECT_EQ(above.end, SettingEnd::OutOfTolerance) << above.why;
    ASSERT_TRUE(above.best);
    EXPECT_EQ(above.best->code, 23);
    EXPECT_EQ(above.why.find("cable"), std::string::npos) << above.why;
    EXPECT_NE(above.why.find("turns on above code 22"), std::string::npos) << above.why;

    // A dark start on a live amplifier: one step up finds it, and on it goes.
    const PowerSearchResult fromDark = SearchPowerCode(18, Limits(0.025), curve);
    EXPECT_EQ(fromDark.end, SettingEnd::InTolerance) << fromDark.why;

    // The carrier gone at a code above one that gave power: that is a verdict.
    int n = 0;
    const PowerSearchResult lost = SearchPowerCode(30, Limits(1.0), [&](int) {
        return n++ == 0 ? Probe::Measured(Dbm(0.2)) : Probe::Measured(-40.0);
    });
    EXPECT_EQ(lost.end, SettingEnd::NoCarrier) << lost.why;
    EXPECT_NE(lost.why.find("went away"), std::string::npos) << lost.why;
}

TEST(PowerSearch, APriorFromUnitsBeforeGivesTheFirstCodeWithinOneStepOfTheRadiosOwn)
{
    const RfModel unit(5, std::chrono::milliseconds(150), simbench::GainShape::SquareLaw);
    PowerSearchLimits limits = Limits(1.5, 7.0);
    limits.prior = PowerPrior{40.0, 0.0};
    for (const int start : {36, 20}) {
        PowerBench bench{unit, 1, 1};
        const PowerSearchResult result = SearchPowerCode(start, limits, std::ref(bench));
        ASSERT_FALSE(bench.asked.empty());
        EXPECT_EQ(bench.asked.front(), std::min(40, start + limits.maxStep));
        EXPECT_EQ(result.end, SettingEnd::InTolerance) << result.why;
        ExpectStepsWithinLimit(bench.asked, start, limits.maxStep);
    }
    // A byte beyond the range: the prior moves nothing, the search starts low.
    PowerBench bench{unit, 1, 1};
    SearchPowerCode(200, limits, std::ref(bench));
    EXPECT_EQ(bench.asked.front(), limits.maxStep);
}

struct PotBench {
    explicit PotBench(const RfModel& u, double extra = 0.0) : unit(u), extraHz(extra) {}
    const RfModel& unit;
    double extraHz;  // an oscillator further off than the pot can pull
    std::mt19937 noise{5};
    std::vector<int> asked;

    Probe operator()(int pot)
    {
        asked.push_back(pot);
        return Probe::Measured(unit.FrequencyErrorHz(pot) + extraHz +
                               std::normal_distribution<double>(0, 1.0)(noise));
    }
};

TEST(PotSearch, SettlesOnThePotWithTheSmallestErrorForManyUnits)
{
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const RfModel unit(seed);
        PotBench bench{unit};
        std::vector<int> path;  // every pot set, read or passed over
        PotSearchLimits limits;
        limits.maxErrorHz = 470.0;
        const PotSearchResult result = SearchPot(
            32, limits,
            [&](int pot) {
                path.push_back(pot);
                return bench(pot);
            },
            [&](int pot) {
                path.push_back(pot);
                return Probe::Measured(0.0);
            });
        ASSERT_EQ(result.end, SettingEnd::InTolerance) << result.why;
        ASSERT_TRUE(result.best);
        // The best pot of the noiseless curve, give or take one for the noise.
        int truth = 0;
        for (int pot = 0; pot <= 63; ++pot) {
            if (std::abs(unit.FrequencyErrorHz(pot)) < std::abs(unit.FrequencyErrorHz(truth))) truth = pot;
        }
        EXPECT_LE(std::abs(result.best->pot - truth), 1) << "best pot " << truth;
        // The steps the limit forces to reach it, and two to fit and confirm;
        // a pot passed over again is not read again.
        const int stepsAway = (std::abs(truth - 32) + limits.maxStep - 1) / limits.maxStep;
        EXPECT_LE(static_cast<int>(result.readings.size()), stepsAway + 3);
        std::set<int> read;
        for (const PotReading& r : result.readings) EXPECT_TRUE(read.insert(r.pot).second) << "pot " << r.pot << " read twice";
        ExpectStepsWithinLimit(path, 32, limits.maxStep);
        ASSERT_TRUE(result.fit);
    }
}

TEST(PotSearch, EndsEachWayWithItsReason)
{
    const RfModel unit(4);
    struct Case {
        const char* what;
        std::function<Probe(int)> probe;
        SettingEnd end;
        const char* words;
    };
    PotBench far{unit, 2500.0};
    const Case cases[] = {
        {"an oscillator the pot cannot pull in", std::ref(far), SettingEnd::CannotReach, "end of its range"},
        {"a pot that does nothing", [](int) { return Probe::Measured(900.0); }, SettingEnd::CannotReach,
         "does not move the frequency"},
        {"no carrier", [](int) { return Probe{Probe::Status::NoCarrier, 0, "9.91E37"}; }, SettingEnd::NoCarrier,
         "check the cable"},
        {"a counter that stops answering", [](int) { return Probe{Probe::Status::Fault, 0, "no answer"}; },
         SettingEnd::Fault, "no answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PotSearchLimits limits;
        limits.maxErrorHz = 470.0;
        const PotSearchResult result = SearchPot(32, limits, c.probe);
        EXPECT_EQ(result.end, c.end) << result.why;
        EXPECT_NE(result.why.find(c.words), std::string::npos) << result.why;
    }
    // Pulled as far as the pot goes, towards the error's smaller side.
    PotBench again{unit, 2500.0};
    PotSearchLimits limits;
    const PotSearchResult result = SearchPot(32, limits, std::ref(again));
    ASSERT_TRUE(result.best);
    EXPECT_EQ(result.best->pot, 63);
}

TEST(PotSearch, FitRecoversAParabolaAndALine)
{
    const PotFit truth{120.0, -11.5, 0.02};
    std::vector<PotReading> readings;
    for (const int pot : {10, 18, 26, 40}) readings.push_back({pot, truth.At(pot)});
    const auto fit = FitPot(readings);
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->a, truth.a, 1e-6);
    EXPECT_NEAR(fit->b, truth.b, 1e-6);
    EXPECT_NEAR(fit->c, truth.c, 1e-8);
    const auto line = FitPot({{10, 5.0}, {20, -15.0}});
    ASSERT_TRUE(line);
    EXPECT_NEAR(line->b, -2.0, 1e-9);
    EXPECT_NEAR(line->At(12.5), 0.0, 1e-9);
    EXPECT_FALSE(FitPot({{10, 5.0}, {10, 6.0}}));
}

}  // namespace
}  // namespace trelvik::autotune
