// Auto-tune: the readings a setting takes over fifty seeded units (target:
// a mean of at most 3 per power setting from the demo radio's codes; a plain
// bisection over 64 codes needs 6), the readings over units of three curve
// shapes with targets across 10-90 % of saturation, without and with a
// history of twenty units before (targets: means of at most 2.2 and 1.4, the
// worst setting at most 5), and a whole tune's wall time on the simulated
// radio and bench against the readings' own settle and query time and the
// steps' line time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <random>

#include "autotune/AutotuneJob.h"
#include "autotune/Search.h"
#include "autotune/TuneHistory.h"
#include "sim/SimRadio.h"
#include "sim/bench/SimBench.h"

namespace {

using namespace trelvik;
using namespace trelvik::autotune;
using namespace std::chrono_literals;

// Units are seeds 1 to 50. The history in BM_ReadingsAcrossShapes is made from seeds 1001 to 1020,
// so no measured unit has also supplied its own past.
constexpr std::uint32_t kUnits = 50;

TuningProfile Shipped()
{
    return LoadTuningProfile(std::filesystem::path(TRELVIK_TUNING_PROFILES) / "uhf-portable.json").profile;
}

// Every setting of fifty units from the demo radio's codes, with the power
// meter's and the counter's noise.
void BM_ReadingsPerSetting(benchmark::State& state)
{
    const TuningProfile profile = Shipped();
    double powerReadings = 0;
    double potReadings = 0;
    int powerSettings = 0;
    int pots = 0;
    // The totals start again in each iteration and the seeds are fixed, so the counters describe
    // the last pass alone: 50 units × 5 bands × 2 levels = 500 power settings, and 50 pots.
    for (auto _ : state) {
        powerReadings = potReadings = 0;
        powerSettings = pots = 0;
        for (std::uint32_t seed = 1; seed <= kUnits; ++seed) {
            const simbench::RfModel unit(seed);
            // Seeding the noise from the unit's own seed makes every pass see the same errors. The
            // normal distribution is built anew for each reading, so no spare value it may hold
            // carries over into the next one.
            std::mt19937 noise(seed);
            for (int band = 0; band < kBands; ++band) {
                for (int level = 0; level < 2; ++level) {
                    PowerSearchLimits limits;
                    // The profile gives watts, the search works in dBm: 1 W is 1000 mW and so 30
                    // dBm, and a ceiling of 5 W becomes about 36.99 dBm.
                    limits.targetDbm = 10.0 * std::log10(profile.bands[band].targetW[level] * 1000.0);
                    limits.toleranceDb = profile.toleranceDb;
                    limits.ceilingDbm = 10.0 * std::log10(profile.ceilingW * 1000.0);
                    limits.maxStep = profile.maxCodeStep;
                    // The demo block holds the five low-power codes at indexes 3 to 7 and the five
                    // high-power codes at 10 to 14, one per band: band 2 at high power starts from
                    // index 12.
                    const int start = sim::kDemoBlock[(level == 0 ? 3 : 10) + band];
                    // The model answers at once, so this benchmark counts readings and says
                    // nothing about settling. The noise has a standard deviation of 0.01 dB, small
                    // against a tolerance of 0.3 dB.
                    const auto result = SearchPowerCode(start, limits, [&](int code) {
                        return Probe::Measured(unit.PowerDbm(band, level, code) +
                                               std::normal_distribution<double>(0, 0.01)(noise));
                    });
                    powerReadings += static_cast<double>(result.readings.size());
                    ++powerSettings;
                }
            }
            PotSearchLimits limits;
            // The limit in Hz follows from ppm times the test frequency in MHz: 1 ppm at 450 MHz
            // allows 450 Hz, against noise of 1 Hz standard deviation.
            limits.maxErrorHz = profile.MaxErrorHz();
            limits.maxStep = profile.maxPotStep;
            // Only the first callback asks the unit's model, for the frequency error. The second
            // answers 0.0 whatever pot it is given.
            const auto result = SearchPot(
                sim::kDemoBlock[24], limits,
                [&](int pot) {
                    return Probe::Measured(unit.FrequencyErrorHz(pot) + std::normal_distribution<double>(0, 1.0)(noise));
                },
                [](int) { return Probe::Measured(0.0); });
            potReadings += static_cast<double>(result.readings.size());
            ++pots;
        }
    }
    state.counters["readings_per_power_setting"] = powerReadings / powerSettings;
    state.counters["readings_per_pot"] = potReadings / pots;
}
BENCHMARK(BM_ReadingsPerSetting)->Unit(benchmark::kMillisecond);

// One power setting's search on a unit, from a code up to one step away
// from the unit's own code for the target (a block made for another batch).
PowerSearchResult SearchOne(const simbench::RfModel& unit, int band, int level, double targetDbm, double ceilingDbm,
                            std::mt19937& noise, const TuneHistory* history)
{
    // The unit's curve, worked out once.
    std::array<double, 64> curve{};
    // Filled without noise, so the table serves both to find the true best code and as the base of
    // the noisy readings below. Looking a reading up also spares working the model out again.
    for (int code = 0; code <= 63; ++code) curve[static_cast<std::size_t>(code)] = unit.PowerDbm(band, level, code);
    int truth = 0;
    for (int code = 0; code <= 63; ++code) {
        // The strict comparison keeps the lower code when two are equally far from the target.
        // Distance is taken in dB, the unit the tolerance is in.
        if (std::abs(curve[static_cast<std::size_t>(code)] - targetDbm) < std::abs(curve[static_cast<std::size_t>(truth)] - targetDbm)) {
            truth = code;
        }
    }
    // The offset of up to 8 codes equals maxStep below, so the true code can be reached in one
    // step. Near the ends the clamp shortens it: a truth of 60 with an offset of +8 starts at 63,
    // not 68.
    const int start = std::clamp(truth + std::uniform_int_distribution<int>(-8, 8)(noise), 0, 63);
    PowerSearchLimits limits;
    limits.targetDbm = targetDbm;
    limits.toleranceDb = 0.3;
    limits.ceilingDbm = ceilingDbm;
    limits.maxStep = 8;
    // This name must be built just as the one passed to history.Add in BM_ReadingsAcrossShapes,
    // for example "F3-high". If the two differ, Past is asked for a setting under which nothing
    // was stored.
    const std::string name = BandName(band) + (level == 0 ? "-low" : "-high");
    // Without a history the prior keeps its default, which is how both the plain runs and the
    // units that build the history are searched.
    if (history != nullptr) limits.prior = PriorFrom(history->Past(name), targetDbm);
    // The code indexes the 64-entry table directly, so the search must ask only for codes from 0
    // to 63.
    return SearchPowerCode(start, limits, [&](int code) {
        return Probe::Measured(curve[static_cast<std::size_t>(code)] + std::normal_distribution<double>(0, 0.01)(noise));
    });
}

// Fifty units of each shape, every power setting, targets at 10 % ... 90 %
// of the saturated power of the shape's typical unit; the history of twenty
// other units tuned to the same targets first.
void BM_ReadingsAcrossShapes(benchmark::State& state)
{
    const bool withHistory = state.range(0) != 0;
    double readings = 0;
    double settings = 0;
    double worst = 0;
    double notMet = 0;
    for (auto _ : state) {
        // As the seeds repeat, each iteration does the same work. Clearing here keeps the counters
        // those of one pass instead of a sum that grows with the iteration count.
        readings = settings = worst = notMet = 0;
        for (const simbench::GainShape shape :
             {simbench::GainShape::Saturating, simbench::GainShape::SquareLaw, simbench::GainShape::NearlyLinear}) {
            // Seed 0 is the reference unit from which the targets and ceilings of this shape are
            // taken. The fifty units are tuned to its targets, not to fractions of their own
            // saturated power.
            const simbench::RfModel typical(0, 150ms, shape);
            for (int tenth = 1; tenth <= 9; ++tenth) {
                // A new history for every shape and target level, so that a prior is drawn only
                // from units of the same shape tuned to the same targets.
                MemoryHistory history;
                // Each pair of shape and target level gets its own repeatable sequence. With
                // history on, the twenty earlier units draw from it first, so the fifty measured
                // units get other starts and noise than in the run without, and the two runs
                // compare as averages, not setting by setting.
                std::mt19937 noise(static_cast<std::uint32_t>(tenth * 7919 + static_cast<int>(shape)));
                const auto target = [&](int band, int level) {
                    // A fraction of power becomes an offset in dB: one tenth is -10 dB, five
                    // tenths about -3.01 dB, nine tenths about -0.46 dB.
                    return typical.SaturatedDbm(band, level) + 10.0 * std::log10(tenth / 10.0);
                };
                // The ceiling lies 1.2 dB, about 32 % in power, above the typical unit's
                // saturation. Even the 90 % target therefore has some 1.66 dB of room above it.
                const auto ceiling = [&](int band, int level) { return typical.SaturatedDbm(band, level) + 1.2; };
                if (withHistory) {
                    for (std::uint32_t seed = 1001; seed <= 1020; ++seed) {
                        const simbench::RfModel unit(seed, 150ms, shape);
                        for (int band = 0; band < kBands; ++band) {
                            for (int level = 0; level < 2; ++level) {
                                // The earlier units are searched without a prior, so what the
                                // history holds does not depend on the order in which they were
                                // tuned.
                                const auto result =
                                    SearchOne(unit, band, level, target(band, level), ceiling(band, level), noise, nullptr);
                                // A search may end with no best reading. Such a setting leaves
                                // nothing in the history, and best must not be dereferenced for it
                                // below.
                                if (!result.best) continue;
                                history.Add(BandName(band) + (level == 0 ? "-low" : "-high"),
                                            {result.end, result.best->code, result.readings});
                            }
                        }
                    }
                }
                // The history is only read from here on. Results of the measured units are not
                // added, so the fiftieth unit has the same twenty behind it as the first.
                for (std::uint32_t seed = 1; seed <= kUnits; ++seed) {
                    const simbench::RfModel unit(seed, 150ms, shape);
                    for (int band = 0; band < kBands; ++band) {
                        for (int level = 0; level < 2; ++level) {
                            const auto result = SearchOne(unit, band, level, target(band, level), ceiling(band, level),
                                                          noise, withHistory ? &history : nullptr);
                            readings += static_cast<double>(result.readings.size());
                            worst = std::max(worst, static_cast<double>(result.readings.size()));
                            // One pass counts 3 shapes × 9 targets × 50 units × 10 settings =
                            // 13500. The mean is taken over all of them, while not_in_tolerance
                            // stays a plain count.
                            settings += 1;
                            if (result.end != SettingEnd::InTolerance) notMet += 1;
                        }
                    }
                }
            }
        }
    }
    state.counters["readings_per_setting"] = readings / settings;
    state.counters["worst_setting"] = worst;
    state.counters["not_in_tolerance"] = notMet;
}
BENCHMARK(BM_ReadingsAcrossShapes)->Arg(0)->Arg(1)->ArgNames({"history"})->Unit(benchmark::kMillisecond);

// Counts the readings as the job reports them and drops the other events, so that showing progress
// costs the timed tune next to nothing. A new one is made for each tune, which starts the count at
// zero.
class Quiet final : public AutotuneProgress {
public:
    void OnSettingStarted(const SettingId&, std::size_t, std::size_t) override {}
    void OnReading(const SettingId&, int, double) override { ++readings; }
    void OnSettingEnded(const SettingOutcome&) override {}
    void OnNote(const std::string&) override {}
    int readings = 0;
};

// A whole tune of every setting: the radio on a pseudo-terminal at line
// rate, the instruments on the loopback with the bench's settle time.
void BM_WholeTune(benchmark::State& state)
{
    constexpr auto kSettle = 150ms;
    const TuningProfile profile = Shipped();
    double readings = 0;
    double settleShare = 0;
    double tuning = 0;
    double floor = 0;
    std::uint32_t seed = 1;
    for (auto _ : state) {
        // Starting the radio and bench and opening the instruments stay out of the timed part,
        // which covers only the RunBlocking call.
        state.PauseTiming();
        sim::SimRadio radio;
        // Each iteration tunes another unit: with three iterations, seeds 1, 2 and 3.
        simbench::SimBench bench(seed++, kSettle);
        if (!radio.Start() || !bench.Start()) {
            state.SkipWithError("no simulated radio or bench");
            return;
        }
        radio.SetPaced(true);
        bench.Follow(&radio);
        std::unique_ptr<instruments::Instrument> meter;
        std::unique_ptr<instruments::Instrument> counter;
        for (const simbench::BenchResource& r : bench.Resources()) {
            // Only instruments on the network are used, and the combined test set is passed over.
            // Of the rest, the power meter goes to meter and any other role to counter, so a new
            // role on the bench would need its own case here.
            if (!r.resource.starts_with("TCPIP") || r.role == "radio-test-set") continue;
            const auto profileLoad =
                instruments::LoadProfile(std::filesystem::path(TRELVIK_SHIPPED_PROFILES) / (r.profile + ".json"));
            instruments::InstrumentOptions options;
            options.pathLossDb = r.pathLossDb;
            auto opened = instruments::Instrument::Open(instruments::ParseResource(r.resource).resource,
                                                        profileLoad.profile, options);
            (r.role == "power-meter" ? meter : counter) = std::move(opened.instrument);
        }
        ParameterImage image;
        RadioSession::Settings settings;
        settings.port.fixedPath = radio.PortPath();
        RadioSession session(image, settings);
        AutotuneOptions options;
        // Reports a backup as saved without writing one, so no disk time enters the tune.
        options.saveBackup = [](const Block&, std::string& name, std::string&) {
            name = "benchmark";
            return true;
        };
        Quiet progress;
        AutotuneResult result;
        const AutotuneBench instruments{meter.get(), counter.get()};
        state.ResumeTiming();
        // The lambda reports the session's job as completed whatever the tune did. The tune's own
        // outcome travels in result.end and is checked after the clock stops.
        RunBlocking(session, [&](RadioSession& s) {
            result = AutotuneJob(s, profile, AllSettings(), instruments, options, progress);
            return JobResult::Completed();
        });
        state.PauseTiming();
        if (result.end != AutotuneEnd::Completed) state.SkipWithError(result.message.c_str());
        readings += progress.readings;
        const double settle = std::chrono::duration<double>(meter->GetProfile().measurements.at(
                                                                 instruments::MeasurementKind::RfPower).settle).count();
        // Every reported reading is charged the power meter's settle time, then set against the
        // whole tune: 40 readings of 0.15 s in a tune of 10 s give a share of 0.6.
        settleShare += progress.readings * settle / std::chrono::duration<double>(result.took).count();
        tuning += std::chrono::duration<double>(result.tuning).count();
        // The floor is the time that measuring and exchanging frames took by the job's own
        // account. Both it and tuning are summed over the iterations, so their ratio needs no
        // division by the count and longer tunes weigh more.
        floor += std::chrono::duration<double>(result.measuring + result.exchanging).count();
        // Detaches the bench while the radio still exists; both are destroyed at the end of this
        // iteration.
        bench.Follow(nullptr);
        state.ResumeTiming();
    }
    state.counters["readings"] = readings / static_cast<double>(state.iterations());
    state.counters["settle_share"] = settleShare / static_cast<double>(state.iterations());
    // The settings' wall time over the readings' settle and query time and
    // the steps' line time: at most 1.10.
    state.counters["wall_over_readings_and_steps"] = tuning / floor;
}
BENCHMARK(BM_WholeTune)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line reads like "VmRSS:    5120 kB". Cutting the six characters of the label leaves
        // blanks, which stol skips, and it stops at the unit. Where the file or the line does not
        // exist, the result is -1.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A hundred tunes of one setting in one process, one radio and bench: the
// resident memory after the tenth against after the hundredth, and the CPU
// time per tune, which must not grow.
void BM_HundredTunes(benchmark::State& state)
{
    const TuningProfile profile = Shipped();
    for (auto _ : state) {
        sim::SimRadio radio;
        simbench::SimBench bench(3, 20ms);
        if (!radio.Start() || !bench.Start()) {
            state.SkipWithError("no simulated radio or bench");
            return;
        }
        bench.Follow(&radio);
        std::unique_ptr<instruments::Instrument> meter;
        for (const simbench::BenchResource& r : bench.Resources()) {
            if (r.role != "power-meter" || !r.resource.starts_with("TCPIP")) continue;
            auto load = instruments::LoadProfile(std::filesystem::path(TRELVIK_SHIPPED_PROFILES) / (r.profile + ".json"));
            // A settle time of 25 ms replaces the profile's own to keep a hundred tunes short. It
            // stays above the 20 ms given to the bench, and should be changed together with it.
            for (auto& [kind, measurement] : load.profile.measurements) measurement.settle = 25ms;
            instruments::InstrumentOptions options;
            options.pathLossDb = r.pathLossDb;
            meter = std::move(instruments::Instrument::Open(instruments::ParseResource(r.resource).resource,
                                                            load.profile, options).instrument);
        }
        ParameterImage image;
        RadioSession::Settings settings;
        settings.port.fixedPath = radio.PortPath();
        // The session, image and meter serve all hundred tunes, so anything a tune leaves behind
        // in them adds up and shows in the counters. The progress and result objects are freed
        // after each tune.
        RadioSession session(image, settings);
        AutotuneOptions options;
        options.saveBackup = [](const Block&, std::string& name, std::string&) {
            name = "benchmark";
            return true;
        };
        long afterTen = 0;
        std::clock_t cpuAtTen = 0;
        std::clock_t cpuAtFifty = 0;
        for (int tune = 1; tune <= 100; ++tune) {
            Quiet progress;
            AutotuneResult result;
            RunBlocking(session, [&](RadioSession& s) {
                result = AutotuneJob(s, profile, {{1, 1, false}}, AutotuneBench{meter.get(), nullptr}, options, progress);
                return JobResult::Completed();
            });
            if (result.end != AutotuneEnd::Completed) {
                state.SkipWithError(result.message.c_str());
                return;
            }
            // The first ten tunes let caches and allocator pools fill, so they are not taken for
            // growth. Memory is read before the clock, which keeps the cost of reading it out of
            // the early CPU window.
            if (tune == 10) {
                afterTen = ResidentKb();
                cpuAtTen = std::clock();
            }
            // Despite the variable's name the middle mark is taken after tune 55, which splits the
            // ninety tunes after the tenth into two equal windows of 45. Moving it means changing
            // both divisors below.
            if (tune == 55) cpuAtFifty = std::clock();
        }
        // Taken before the memory is read again, so that work does not count towards the late
        // window. The clock covers the CPU time of the whole process, including the simulated
        // radio and bench running in it.
        const std::clock_t cpuAtHundred = std::clock();
        state.counters["rss_kb_after_10"] = static_cast<double>(afterTen);
        state.counters["rss_kb_after_100"] = static_cast<double>(ResidentKb());
        // CPU per tune over tunes 11..55 and 56..100: flat when they match.
        state.counters["cpu_ms_per_tune_early"] = 1000.0 * static_cast<double>(cpuAtFifty - cpuAtTen) / CLOCKS_PER_SEC / 45;
        // For example, 0.9 s of CPU time over the 45 tunes gives 20 ms per tune.
        state.counters["cpu_ms_per_tune_late"] = 1000.0 * static_cast<double>(cpuAtHundred - cpuAtFifty) / CLOCKS_PER_SEC / 45;
        bench.Follow(nullptr);
    }
}
// One iteration already holds the hundred tunes, and a second would overwrite its counters.
BENCHMARK(BM_HundredTunes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
