// The auto-tune job against the simulated radio on its pseudo-terminal and
// the simulated bench on the loopback, through the real serial and network
// code: the bench follows the radio's carrier, so what the job reads is what
// its steps made the radio do.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

#include "autotune/AutotuneJob.h"
#include "tests/autotune/AutotuneFixtures.h"
#include "sim/SimRadio.h"
#include "sim/bench/SimBench.h"

namespace trelvik::autotune {
namespace {

using namespace std::chrono_literals;
using instruments::Instrument;
using instruments::Profile;

// The shipped instrument profiles with the times shortened to the
// simulated bench's, so a whole tune takes seconds.
Profile Instrumented(const std::string& id, std::chrono::milliseconds settle, std::chrono::milliseconds timeout = 400ms)
{
    // ".json" is added with + on strings, not path's own append, so the id and its ending form one
    // file name under the shipped profiles' directory.
    instruments::ProfileLoad load =
        instruments::LoadProfile(std::filesystem::path(TRELVIK_SHIPPED_PROFILES) / (id + ".json"));
    // EXPECT, not ASSERT: gtest's fatal assertions return without a value, so they do not compile
    // in a function that returns a Profile. A failed load is recorded and the test goes on.
    EXPECT_TRUE(load.ok) << load.error;
    // The binding is a reference, so both times are changed in the loaded profile itself. Every
    // measurement kind gets the same pair, whatever its file says.
    for (auto& [kind, measurement] : load.profile.measurements) {
        measurement.settle = settle;
        measurement.timeout = timeout;
    }
    return load.profile;
}

// Listens to the job and gives a test two hooks into the middle of a tune. Events are kept as
// plain words, such as "start F1-low", so that tests can look for them by their beginning. Nothing
// here locks: the tests read the counters once the job has returned.
struct Recorder final : AutotuneProgress {
    std::vector<std::string> events;
    std::size_t readings = 0;
    std::function<void(std::size_t)> onReading;  // with the count so far
    std::function<void(std::size_t)> onEnded;    // with the settings ended so far
    std::size_t ended = 0;

    void OnSettingStarted(const SettingId& id, std::size_t, std::size_t) override
    {
        events.push_back("start " + SettingName(id));
    }
    void OnReading(const SettingId&, int, double) override
    {
        // Counted before the hook runs, so the first reading passes 1 and a hook never sees 0. The
        // abort test depends on that: there 0 stands for "not at a reading".
        ++readings;
        if (onReading) onReading(readings);
    }
    void OnSettingEnded(const SettingOutcome& outcome) override
    {
        events.push_back("end " + SettingName(outcome.id) + " " + SettingEndName(outcome.end));
        // The same order as for readings: the hook gets 1 when the first setting ends.
        ++ended;
        if (onEnded) onEnded(ended);
    }
    void OnNote(const std::string& words) override { events.push_back("note " + words); }
};

// One simulated radio with its session, and one simulated bench with a meter and a counter opened
// on it. Each test, or each case in a test's loop, builds its own, so frame counts, stored blocks
// and injected faults do not carry over from one run to the next.
class Bench {
public:
    // The settle time goes to the simulated bench and, a little longer, to the instrument
    // profiles. Tests raise it to make a tune slow enough to meet the keyed-time limits, or raise
    // the time-out to make an instrument's silence long.
    explicit Bench(std::uint32_t seed, std::chrono::milliseconds settle = 30ms, std::chrono::milliseconds timeout = 400ms)
        : bench_(seed, settle), settle_(settle), timeout_(timeout)
    {
        EXPECT_TRUE(radio.Start());
        EXPECT_TRUE(bench_.Start());
        // From here the bench's readings depend on what the radio is doing, so a power or pot step
        // sent through the session shows up at the meter or the counter.
        bench_.Follow(&radio);
        RadioSession::Settings settings;
        // The session is pointed straight at the simulated radio's own port. The path is asked for
        // only after the radio has been started.
        settings.port.fixedPath = radio.PortPath();
        session = std::make_unique<RadioSession>(image, settings);
        // Both roles sit behind the bench's own attenuator. The refusal test opens a second meter
        // with 0 dB instead, which the job turns down.
        meter = OpenRole("power-meter", simbench::kBenchAttenuatorDb);
        counter = OpenRole("frequency-counter", simbench::kBenchAttenuatorDb);
    }

    // The instrument of `role` on the loopback, behind `lossDb`.
    std::unique_ptr<Instrument> OpenRole(const std::string& role, double lossDb)
    {
        // The bench can list a role under more than one resource. The first TCPIP one is taken,
        // which keeps the tests on the network code.
        for (const simbench::BenchResource& r : bench_.Resources()) {
            if (r.role == role && r.resource.starts_with("TCPIP")) return Open(r, lossDb);
        }
        // Records a failure without ending the test. The caller then holds a null instrument,
        // which the job answers by not starting.
        ADD_FAILURE() << "the bench serves no " << role;
        return nullptr;
    }

    std::unique_ptr<Instrument> Open(const simbench::BenchResource& r, double lossDb)
    {
        // The resource goes through the same text parser as one given by a user of the instruments
        // library, so the parser is exercised by each test as well.
        const instruments::ResourceParse parse = instruments::ParseResource(r.resource);
        EXPECT_TRUE(parse.ok) << parse.error;
        instruments::InstrumentOptions options;
        options.pathLossDb = lossDb;
        // The time-out is set twice, here for the commands and in the profile for the
        // measurements, so that neither kind of exchange waits by a different clock.
        options.commandTimeout = timeout_;
        instruments::OpenedInstrument opened =
            Instrument::Open(parse.resource, Instrumented(r.profile, settle_ + 10ms, timeout_), options);
        // A failed open gives an empty pointer, reported here with its reason. The caller then
        // gets null, as it does for a role that is not served.
        EXPECT_TRUE(opened.instrument) << opened.error;
        return std::move(opened.instrument);
    }

    // Runs one tune to its end on the session and hands back what the job reported. The
    // instruments are lent as plain pointers and stay owned by this object, so they must not be
    // replaced while the job runs.
    AutotuneResult Tune(const TuningProfile& profile, const std::vector<SettingId>& settings, Recorder& progress,
                        AutotuneOptions options = Backed())
    {
        AutotuneResult result;
        AutotuneBench instruments{meter.get(), counter.get()};
        // The result travels out through the captured reference, because the session's job can
        // only return a JobResult. That one is Completed even when the tune was aborted or failed;
        // how the tune went is in AutotuneResult::end.
        const auto ran = RunBlocking(*session, [&](RadioSession& s) {
            result = AutotuneJob(s, profile, settings, instruments, options, progress);
            return JobResult::Completed();
        });
        // Only says that the session ran the job at all. A tune that ended in a fault still passes
        // here and is judged by the calling test.
        EXPECT_TRUE(ran.has_value());
        return result;
    }

    // Options whose backup succeeds without touching the disk. It has to be static, since Tune
    // uses it as a default argument and those cannot call a member that needs an object.
    static AutotuneOptions Backed()
    {
        AutotuneOptions options;
        // The name set here must come back in AutotuneResult::backup, which shows that the job
        // passes on what the backup step reported.
        options.saveBackup = [](const Block&, std::string& name, std::string&) {
            name = "backup-under-test";
            return true;
        };
        return options;
    }

    simbench::RfModel& Model() { return bench_.Model(); }
    simbench::SimInstrument& Meter() { return bench_.PowerMeter(); }
    simbench::SimInstrument& Counter() { return bench_.Counter(); }

    // Members are destroyed from the last to the first. bench_ stands below the radio it follows,
    // so it goes first and does not outlive it; the session likewise goes before the image it was
    // built on and the radio it talks to.
    sim::SimRadio radio;
    ParameterImage image;
    std::unique_ptr<RadioSession> session;
    std::unique_ptr<Instrument> meter;
    std::unique_ptr<Instrument> counter;
    // Keeps an extra instrument alive for a test that lends the job a plain pointer to it.
    std::unique_ptr<Instrument> spare;

private:
    simbench::SimBench bench_;
    std::chrono::milliseconds settle_;
    std::chrono::milliseconds timeout_;
};

std::size_t Count(const sim::SimRadio& radio, Command command) { return radio.CountFrames(command); }

TEST(AutotuneJob, AWholeTuneEndsInToleranceAndStoresExactlyTheTunedBlock)
{
    // Two different units, so that the result does not hang on one set of simulated curves.
    for (const std::uint32_t seed : {1u, 17u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Bench bench(seed);
        Recorder progress;
        const TuningProfile profile = Shipped();
        const AutotuneResult result = bench.Tune(profile, AllSettings(), progress);
        ASSERT_EQ(result.end, AutotuneEnd::Completed) << result.message;
        EXPECT_TRUE(result.AllInTolerance());
        EXPECT_EQ(result.before, sim::kDemoBlock);
        ASSERT_EQ(result.settings.size(), AllSettings().size());

        // Adds up the readings kept in the outcomes, to compare with the number reported while the
        // tune ran. A reading that was reported but not kept, or kept but not reported, would make
        // the two differ.
        std::size_t readings = 0;
        for (const SettingOutcome& s : result.settings) {
            SCOPED_TRACE(SettingName(s.id));
            readings += s.powerReadings.size() + s.potReadings.size();
            // The pot is judged by frequency error and has no band or level to look up, so it
            // leaves the loop before the power checks.
            if (s.id.vctcxo) {
                // The oscillator's own curve at the pot taken is within the allowance.
                EXPECT_LE(std::abs(bench.Model().FrequencyErrorHz(s.after)), profile.MaxErrorHz());
                // The tuned pot value stands at two places in the block, and both must be changed
                // together.
                EXPECT_EQ(result.after[ParameterImage::kPot], s.after);
                EXPECT_EQ(result.after[ParameterImage::kPotCopy], s.after);
                continue;
            }
            const double target = Dbm(profile.bands[static_cast<std::size_t>(s.id.band)].targetW[static_cast<std::size_t>(s.id.level)]);
            // Checked against the unit's noiseless curve, not against the job's own readings. The
            // extra 0.05 dB leaves room for a noisy reading that was just inside the tolerance.
            EXPECT_NEAR(bench.Model().PowerDbm(s.id.band, s.id.level, s.after), target, profile.toleranceDb + 0.05);
            // Low and high power each have a run of bytes, one per band. Band 2 at level 1 is
            // therefore kHighPowerFirst + 2.
            const std::size_t byte = (s.id.level == 0 ? ParameterImage::kLowPowerFirst : ParameterImage::kHighPowerFirst) +
                                     static_cast<std::size_t>(s.id.band);
            EXPECT_EQ(result.after[byte], s.after);
            // Holds for every reading on the way, not just the last one: the search itself must
            // not pass the ceiling.
            for (const PowerReading& r : s.powerReadings) EXPECT_LE(r.dBm, Dbm(profile.ceilingW));
        }
        EXPECT_EQ(progress.readings, readings);

        const sim::RadioState state = bench.radio.State();
        EXPECT_EQ(state.block, result.after);
        EXPECT_EQ(state.writeCount, 1);  // nothing stored during the tune, the tuned block once at the end
        EXPECT_FALSE(state.transmitting);
        EXPECT_FALSE(state.tuningMode);
        EXPECT_TRUE(result.written);
        EXPECT_TRUE(result.verify.Matches());
        EXPECT_EQ(result.backup, "backup-under-test");
        // An identification reply has its fields separated by commas, so finding one shows that
        // the meter's reply was kept in the result.
        EXPECT_NE(result.powerIdn.find(","), std::string::npos);
        // Off between settings: each setting keyed once and switched off once.
        EXPECT_EQ(Count(bench.radio, Command::TransmitOn), AllSettings().size());
        EXPECT_EQ(Count(bench.radio, Command::TransmitOff), AllSettings().size());
    }
}

// Fifty seeded units, each tuned whole. F5's high-power target is set at
// 5 W, where the weaker amplifiers of the unit-to-unit spread saturate
// short of it; every seventh unit has a slow-settling meter.
class SeededUnits : public ::testing::TestWithParam<std::uint32_t> {};

// What a unit should end with is worked out from its own model, so a weak amplifier that cannot
// meet the target counts as a pass as long as the job says so.
TEST_P(SeededUnits, EachSettingEndsInToleranceOrWithTheRightReasonAndTheTunedBlockIsStored)
{
    const std::uint32_t seed = GetParam();
    // The remainder is 0 for seeds 7, 14 and so on up to 49, which makes seven slow units out of
    // the fifty. The instrument profiles wait 10 ms longer than the bench in both cases, 100 ms or
    // 35 ms.
    Bench bench(seed, seed % 7 == 0 ? 90ms : 25ms);
    TuningProfile profile = Shipped();
    // The ceiling must lie above the raised target, or the ceiling rather than the amplifier would
    // decide the outcome: 6 W is about 37.8 dBm, 5 W about 37.0 dBm.
    profile.ceilingW = 6.0;
    profile.bands[4].targetW[1] = 5.0;
    Recorder progress;
    const AutotuneResult result = bench.Tune(profile, AllSettings(), progress);
    ASSERT_EQ(result.end, AutotuneEnd::Completed) << result.message;
    const sim::RadioState state = bench.radio.State();
    EXPECT_EQ(state.block, result.after);
    EXPECT_EQ(state.writeCount, 1);
    EXPECT_FALSE(state.transmitting);

    const simbench::RfModel& unit = bench.Model();
    for (const SettingOutcome& s : result.settings) {
        SCOPED_TRACE(SettingName(s.id));
        if (s.id.vctcxo) {
            EXPECT_EQ(s.end, SettingEnd::InTolerance) << s.why;
            EXPECT_LE(std::abs(unit.FrequencyErrorHz(s.after)), profile.MaxErrorHz());
            continue;
        }
        const double target = Dbm(profile.bands[static_cast<std::size_t>(s.id.band)].targetW[static_cast<std::size_t>(s.id.level)]);
        // The most this unit puts out at a code the ceiling allows, noiseless.
        double most = -100.0;
        // Goes through all 64 codes and skips those above the ceiling instead of stopping at the
        // first, so it does not rely on power rising with each code. If none is allowed, the -100
        // stays and CannotReach is expected.
        for (int code = 0; code <= 63; ++code) {
            const double p = unit.PowerDbm(s.id.band, s.id.level, code);
            if (p <= Dbm(profile.ceilingW)) most = std::max(most, p);
        }
        constexpr double kNoise = 0.05;
        // Leaves a gap where noise may tip the result either way. With a target of 36.99 dBm and a
        // tolerance of 0.3 dB, say, a unit reaching 36.74 or more must be in tolerance and one
        // below 36.64 must be CannotReach; in between neither is demanded.
        if (most >= target - profile.toleranceDb + kNoise) {
            EXPECT_EQ(s.end, SettingEnd::InTolerance) << s.why;
            EXPECT_NEAR(unit.PowerDbm(s.id.band, s.id.level, s.after), target, profile.toleranceDb + kNoise);
        } else if (most < target - profile.toleranceDb - kNoise) {
            EXPECT_EQ(s.end, SettingEnd::CannotReach) << s.why;
            EXPECT_NE(s.why.find("best reached"), std::string::npos) << s.why;
            // The code taken is the one closest to the target: near the top.
            EXPECT_GT(unit.PowerDbm(s.id.band, s.id.level, s.after), most - 0.1);
        }
    }
}

// The upper end of Range is left out, so the seeds are 1 to 50.
INSTANTIATE_TEST_SUITE_P(Fifty, SeededUnits, ::testing::Range(1u, 51u));

TEST(AutotuneJob, WithoutWriteTheRadioKeepsItsBlockAndStaysInTuningMode)
{
    Bench bench(5);
    Recorder progress;
    AutotuneOptions options = Bench::Backed();
    // Leaves out the final store only. The search still sends its live steps, which is why tuning
    // mode is expected to be still on afterwards.
    options.write = false;
    const AutotuneResult result = bench.Tune(Shipped(), {{2, 1, false}}, progress, options);
    ASSERT_EQ(result.end, AutotuneEnd::Completed) << result.message;
    const sim::RadioState state = bench.radio.State();
    EXPECT_EQ(state.writeCount, 0);
    EXPECT_EQ(state.block, sim::kDemoBlock);
    EXPECT_TRUE(state.tuningMode);
    EXPECT_FALSE(state.transmitting);
    // The tuned code is in the session's image although the radio's stored block has not changed.
    // The two differ until something writes the image.
    EXPECT_EQ(bench.image.Get(ParameterImage::kHighPowerFirst + 2), result.settings.front().after);
}

TEST(AutotuneJob, ATargetAboveTheAmplifierEndsCannotReachNamingTheBestPower)
{
    Bench bench(3);
    Recorder progress;
    TuningProfile profile = Shipped();
    // 9 W is about 39.5 dBm and the 7 W target about 38.5 dBm, so the ceiling leaves room and the
    // amplifier itself is what falls short.
    profile.ceilingW = 9.0;
    profile.bands[0].targetW[1] = 7.0;
    const AutotuneResult result = bench.Tune(profile, {{0, 1, false}}, progress);
    // A setting that cannot be reached does not make the tune fail. The job still completes, and
    // the shortfall shows in the setting's own end and in AllInTolerance.
    ASSERT_EQ(result.end, AutotuneEnd::Completed) << result.message;
    ASSERT_EQ(result.settings.size(), 1u);
    const SettingOutcome& s = result.settings.front();
    EXPECT_EQ(s.end, SettingEnd::CannotReach) << s.why;
    EXPECT_NE(s.why.find("best reached"), std::string::npos) << s.why;
    EXPECT_FALSE(result.AllInTolerance());
    EXPECT_FALSE(bench.radio.State().transmitting);
}

struct FaultCase {
    const char* what;
    simbench::Fault fault;
    const char* words;
};

TEST(AutotuneJob, AnInstrumentFaultMidTuneLeavesTheTransmitterOffAndWritesNothing)
{
    const FaultCase cases[] = {
        {"meter falls silent", simbench::Fault::Silent, "no answer"},
        {"meter's link drops mid-reply", simbench::Fault::DisconnectMidQuery, ""},
        {"meter overloaded", simbench::Fault::Overload, "overload"},
        {"meter answers noise", simbench::Fault::Garbage, ""},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(9);
        Recorder progress;
        // The first three readings are good, so the fault strikes while a search is under way and
        // not while the job is still checking its instruments.
        progress.onReading = [&](std::size_t n) {
            if (n == 3) bench.Meter().SetFault(c.fault);
        };
        const AutotuneResult result = bench.Tune(Shipped(), AllSettings(), progress);
        EXPECT_EQ(result.end, AutotuneEnd::InstrumentFault) << result.message;
        EXPECT_NE(result.message.find(c.words), std::string::npos) << result.message;
        const sim::RadioState state = bench.radio.State();
        EXPECT_FALSE(state.transmitting);
        EXPECT_EQ(state.writeCount, 0);
        EXPECT_TRUE(result.transmitterOff);
        EXPECT_FALSE(result.written);
    }
}

TEST(AutotuneJob, AbortAtEachStageSwitchesOffAndWritesNothingKeepingTheValuesReached)
{
    // Each stage uses one of the two numbers and leaves the other at 0, which the recorder's
    // counts, starting at 1, never match.
    struct Stage {
        const char* what;
        std::size_t reading;  // cancel at this reading (0: not at a reading)
        std::size_t ended;    // ...or as this many settings have ended
    };
    const Stage stages[] = {
        {"at the first reading", 1, 0},
        {"in the middle of the third setting", 7, 0},
        {"as a setting ends", 0, 2},
        {"as the last setting ends, before the write", 0, AllSettings().size()},
    };
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.what);
        Bench bench(12);
        Recorder progress;
        // Cancels from inside the job's own callback, so the abort falls at exactly the same point
        // in each run, with no timing involved.
        progress.onReading = [&](std::size_t n) {
            if (n == stage.reading) bench.session->Cancel();
        };
        progress.onEnded = [&](std::size_t n) {
            if (n == stage.ended) bench.session->Cancel();
        };
        const AutotuneResult result = bench.Tune(Shipped(), AllSettings(), progress);
        EXPECT_EQ(result.end, AutotuneEnd::Aborted) << result.message;
        const sim::RadioState state = bench.radio.State();
        EXPECT_FALSE(state.transmitting);
        // An abort switches the transmitter off but leaves the radio in tuning mode.
        EXPECT_TRUE(state.tuningMode);
        EXPECT_EQ(state.writeCount, 0);
        EXPECT_TRUE(result.transmitterOff);
        EXPECT_FALSE(result.written);
        // What was reached before the abort is in the image.
        for (const SettingOutcome& s : result.settings) {
            // Only power settings that had ended in tolerance are compared. The pot has no such
            // byte in the power rows.
            if (s.end == SettingEnd::InTolerance && !s.id.vctcxo) {
                const std::size_t byte = (s.id.level == 0 ? ParameterImage::kLowPowerFirst : ParameterImage::kHighPowerFirst) +
                                         static_cast<std::size_t>(s.id.band);
                EXPECT_EQ(bench.image.Get(byte), s.after);
            }
        }
        if (stage.reading > 0) {
            // Equal, not merely at least: once cancelled, the job must not report another reading.
            EXPECT_EQ(progress.readings, stage.reading);
        } else {
            // The setting whose end set off the cancel is still part of the result. In the last
            // stage that means all settings are there and yet nothing is written.
            EXPECT_EQ(result.settings.size(), stage.ended);
        }
    }
}

// The abort of every front end (Ctrl+C, a signal, the dialog's Abort, the
// window closing) while the radio is keyed and an instrument keeps silent on
// a query with a 30 s time-out: the exchange with the instrument is cut
// short, so TransmitOff is acknowledged and the job has ended long before
// that time-out could have run out.
TEST(AutotuneJob, AnAbortCutsASilentInstrumentsExchangeShortAndSwitchesOffAtOnce)
{
    constexpr auto kTimeout = 30s;
    for (const bool pot : {false, true}) {
        SCOPED_TRACE(pot ? "the counter silent during the pot's search" : "the meter silent during a power search");
        Bench bench(9, 30ms, kTimeout);
        simbench::SimInstrument& silent = pot ? bench.Counter() : bench.Meter();
        Recorder progress;
        // The first reading comes through, then the instrument stops answering. The job is thereby
        // caught waiting in the middle of a search, with the radio keyed.
        progress.onReading = [&](std::size_t n) {
            if (n == 1) silent.SetFault(simbench::Fault::Silent);
        };
        std::atomic<bool> keyedAtAbort{false};
        // Not atomic, because it is read only after the join, which orders the thread's write
        // before it.
        std::chrono::steady_clock::time_point abortedAt{};
        std::thread aborter([&] {
            // Once the instrument holds a query it will not answer.
            const auto giveUp = std::chrono::steady_clock::now() + 20s;
            // Waits for a query that really is hanging, since an abort between two queries would
            // not show that an exchange is cut short. The 20 s limit lets the test end with a
            // clear message if no such query comes.
            while (silent.Unanswered() == 0 && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(5ms);
            }
            // Taken before the cancel, as the abort itself switches the transmitter off.
            keyedAtAbort = bench.radio.State().transmitting;
            abortedAt = std::chrono::steady_clock::now();
            bench.session->Cancel();
        });
        const std::vector<SettingId> settings = pot ? std::vector<SettingId>{{0, 0, true}}
                                                    : std::vector<SettingId>{{3, 1, false}};
        const AutotuneResult result = bench.Tune(Shipped(), settings, progress);
        const auto ended = std::chrono::steady_clock::now();
        aborter.join();
        ASSERT_GT(silent.Unanswered(), 0U) << "the tune never reached the silent instrument";
        EXPECT_TRUE(keyedAtAbort);
        EXPECT_EQ(result.end, AutotuneEnd::Aborted) << result.message;
        EXPECT_TRUE(result.transmitterOff);
        // At most 15 s of the 30 s time-out. Waiting for the instrument to time out could not pass
        // this.
        EXPECT_LT(ended - abortedAt, kTimeout / 2);
        // The switch-off came after the last key-down, and the radio took it.
        const std::vector<std::string> names = bench.radio.CommandNames();
        // Both searches run backwards, so the smaller iterator is the later frame: lastOff <
        // lastOn says that the switch-off came last. Without any TransmitOff, lastOff would be
        // rend and the comparison would fail.
        const auto lastOn = std::find(names.rbegin(), names.rend(), "TransmitOn");
        const auto lastOff = std::find(names.rbegin(), names.rend(), "TransmitOff");
        ASSERT_NE(lastOn, names.rend());
        EXPECT_LT(lastOff, lastOn);
        EXPECT_FALSE(bench.radio.State().transmitting);
        EXPECT_EQ(bench.radio.State().writeCount, 0);
    }
}

TEST(AutotuneJob, ARadioFaultMidTuneEndsItAndSaysWhetherTheTransmitterIsOff)
{
    struct Case {
        const char* what;
        Command command;
        sim::FaultKind fault;
        bool off;  // the radio confirmed the switch-off
        const char* words;
    };
    const Case cases[] = {
        {"a power step refused", Command::SetPowerLive, sim::FaultKind::Nak, true, "refused SetPowerLive"},
        {"a pot step unanswered", Command::SetPotLive, sim::FaultKind::Silent, true, "did not answer SetPotLive"},
        {"the switch-off unanswered", Command::TransmitOff, sim::FaultKind::Silent, false, "may still be transmitting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(6);
        // Set before the tune starts, so the first command of this kind already meets the fault.
        bench.radio.SetFault(c.command, {.kind = c.fault});
        Recorder progress;
        // One power setting and the pot, so that both SetPowerLive and SetPotLive are sent in the
        // runs that get that far.
        const AutotuneResult result = bench.Tune(Shipped(), {{3, 0, false}, {0, 0, true}}, progress);
        EXPECT_EQ(result.end, AutotuneEnd::RadioFault) << result.message;
        EXPECT_NE(result.message.find(c.words), std::string::npos) << result.message;
        EXPECT_EQ(result.transmitterOff, c.off);
        // The job's claim is held against the radio's real state. In the last case the radio
        // ignores the switch-off and stays keyed, so the job must not report it as off.
        EXPECT_EQ(bench.radio.State().transmitting, !c.off);
        EXPECT_EQ(bench.radio.State().writeCount, 0);
    }
}

TEST(AutotuneJob, AbortDuringTheCoolDownEndsItAtOnce)
{
    Bench bench(8, 100ms);
    Recorder progress;
    TuningProfile profile = Shipped();
    // With a 100 ms settle time the 150 ms are soon used up, so a cool-down comes early in the
    // tune.
    profile.maxKeyed = 150ms;
    profile.coolDown = 30s;
    const auto began = std::chrono::steady_clock::now();
    // Passes each call on to the recorder and cancels at the first note. Recorder is final and has
    // no hook for notes, hence a wrapper and not a subclass.
    struct Cancelling final : AutotuneProgress {
        Recorder& inner;
        RadioSession& session;
        Cancelling(Recorder& r, RadioSession& s) : inner(r), session(s) {}
        void OnSettingStarted(const SettingId& id, std::size_t i, std::size_t n) override { inner.OnSettingStarted(id, i, n); }
        void OnReading(const SettingId& id, int v, double r) override { inner.OnReading(id, v, r); }
        void OnSettingEnded(const SettingOutcome& o) override { inner.OnSettingEnded(o); }
        void OnNote(const std::string& words) override
        {
            inner.OnNote(words);
            session.Cancel();
        }
    } cancelling(progress, *bench.session);
    AutotuneResult result;
    AutotuneBench instruments{bench.meter.get(), bench.counter.get()};
    // Written out here because Tune takes a Recorder, and this listener is not one.
    ASSERT_TRUE(RunBlocking(*bench.session, [&](RadioSession& s) {
        result = AutotuneJob(s, profile, AllSettings(), instruments, Bench::Backed(), cancelling);
        return JobResult::Completed();
    }));
    EXPECT_EQ(result.end, AutotuneEnd::Aborted) << result.message;
    // Well below the 30 s cool-down, so it fails if the job sits out the pause before it notices
    // the cancel.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
    EXPECT_FALSE(bench.radio.State().transmitting);
    EXPECT_EQ(bench.radio.State().writeCount, 0);
}

TEST(AutotuneJob, NeverKeyedLongerThanTheLimit)
{
    // A keyed time shorter than one setting's search.
    Bench bench(21, 100ms);
    Recorder progress;
    TuningProfile profile = Shipped();
    // The instruments wait 110 ms to settle, so only two such waits fit into one keyed span of 250
    // ms and a search has to be split.
    profile.maxKeyed = 250ms;
    profile.coolDown = 20ms;
    const AutotuneResult result = bench.Tune(profile, {{1, 1, false}, {0, 0, true}}, progress);
    ASSERT_EQ(result.end, AutotuneEnd::Completed) << result.message;
    // Each span from a TransmitOn to the TransmitOff after it.
    std::chrono::steady_clock::time_point on{};
    bool keyed = false;
    int spans = 0;
    for (const sim::ReceivedFrame& frame : bench.radio.Frames()) {
        if (frame.Code() == static_cast<std::uint8_t>(Command::TransmitOn)) {
            on = frame.at;
            keyed = true;
        }
        if (frame.Code() == static_cast<std::uint8_t>(Command::TransmitOff) && keyed) {
            // 50 ms are allowed for the time between the job's decision and the frame's arrival at
            // the radio, so a span may last up to 300 ms here.
            EXPECT_LE(frame.at - on, profile.maxKeyed + 50ms);
            keyed = false;
            ++spans;
        }
    }
    // Two settings keyed once each would give two spans. A third shows that at least one search
    // was broken off and taken up again.
    EXPECT_GT(spans, 2);
    EXPECT_NE(std::find_if(progress.events.begin(), progress.events.end(),
                           [](const std::string& e) { return e.starts_with("note transmitter off to cool down"); }),
              progress.events.end());
}

TEST(AutotuneJob, TheKeyedTimeCountsAcrossSettingsWithACoolDownBeforeItWouldPassTheLimit)
{
    // Each setting takes less than the limit; several together take more.
    Bench bench(23, 30ms);
    Recorder progress;
    TuningProfile profile = Shipped();
    profile.maxKeyed = 700ms;
    profile.coolDown = 250ms;
    // Five power settings and the pot, enough together to go past 700 ms and make a cool-down
    // necessary between them.
    const std::vector<SettingId> settings = {{0, 0, false}, {0, 1, false}, {1, 0, false},
                                             {1, 1, false}, {2, 0, false}, {0, 0, true}};
    const AutotuneResult result = bench.Tune(profile, settings, progress);
    ASSERT_EQ(result.end, AutotuneEnd::Completed) << result.message;
    // The transmitter's keyed time from the radio's own frames: it adds up
    // over the spans between TransmitOn and TransmitOff until a pause of the
    // cool-down's length.
    std::chrono::steady_clock::time_point on{};
    // A short pause between settings does not clear the total. Spans of 300 ms and 350 ms with 100
    // ms between them count as 650 ms; after a pause of 250 ms or more the count starts again from
    // zero.
    std::chrono::steady_clock::time_point off{};
    bool keyed = false;
    bool everOff = false;
    std::chrono::steady_clock::duration total{};
    std::chrono::steady_clock::duration most{};
    int coolDowns = 0;
    for (const sim::ReceivedFrame& frame : bench.radio.Frames()) {
        if (frame.Code() == static_cast<std::uint8_t>(Command::TransmitOn) && !keyed) {
            // everOff keeps the very first key-down from being measured against an unset time and
            // counted as a cool-down.
            if (everOff && frame.at - off >= profile.coolDown) {
                total = {};
                ++coolDowns;
            }
            on = frame.at;
            keyed = true;
        }
        if (frame.Code() == static_cast<std::uint8_t>(Command::TransmitOff) && keyed) {
            total += frame.at - on;
            // The highest total is kept as it grows, because the total itself is cleared at the
            // next cool-down.
            most = std::max(most, total);
            off = frame.at;
            keyed = false;
            everOff = true;
        }
    }
    // A span still open at the end would be missing from the totals above, so the limit check
    // means something only when the last span was closed.
    EXPECT_FALSE(keyed);
    EXPECT_LE(most, profile.maxKeyed + 50ms);
    EXPECT_GE(coolDowns, 1);
    // Every setting was keyed at least once: a cool-down fell between settings too.
    EXPECT_GE(Count(bench.radio, Command::TransmitOn), settings.size());
}

TEST(AutotuneJob, TheUnitsTunedBeforeGiveTheFirstCodeAndAUnitUnlikeThemIsSaid)
{
    Bench bench(13);
    const TuningProfile profile = Shipped();
    const double target = Dbm(profile.bands[0].targetW[0]);
    // Three units before with four times this one's power at each code:
    // they met the target some codes lower.
    const simbench::RfModel& unit = bench.Model();
    // Filled by hand, in place of the records real tunes would have left.
    MemoryHistory history;
    // Becomes the first code at which this unit's power plus 6 dB meets the target. For a target
    // of 30 dBm that is the first code where this unit gives 24 dBm or more.
    int theirCode = 0;
    while (unit.PowerDbm(0, 0, theirCode) + 6.0 < target) ++theirCode;
    for (int n = 0; n < 3; ++n) {
        PastSetting past{SettingEnd::InTolerance, theirCode, {}};
        // Each earlier unit gets three readings around its final code, the last one at that code.
        // The 0.05 dB per unit keeps the three from being identical: they lie 6.00, 6.05 and 6.10
        // dB above this unit.
        for (const int code : {theirCode - 4, theirCode + 1, theirCode}) {
            past.readings.push_back({code, unit.PowerDbm(0, 0, code) + 6.0 + 0.05 * n});
        }
        // The key is the name of the setting tuned below, band 0 at low power. Under another name
        // the history would not apply to it.
        history.Add("F1-low", past);
    }
    AutotuneOptions options = Bench::Backed();
    options.history = &history;
    Recorder progress;
    const AutotuneResult result = bench.Tune(profile, {{0, 0, false}}, progress, options);
    ASSERT_EQ(result.end, AutotuneEnd::Completed) << result.message;
    const SettingOutcome& s = result.settings.front();
    // The first code is held to one step from where the radio stood. From code 20 with a largest
    // step of 8, for example, a history pointing at 5 gives 12.
    ASSERT_FALSE(s.powerReadings.empty());
    // The first reading where they met the target, as far as one step allows.
    EXPECT_EQ(s.powerReadings.front().code,
              std::clamp(theirCode, s.before - profile.maxCodeStep, s.before + profile.maxCodeStep));
    // The history only picks the starting point. The search must still end on this unit's own
    // target, although the others met it at a lower code.
    EXPECT_EQ(s.end, SettingEnd::InTolerance) << s.why;
    ASSERT_TRUE(s.history);
    EXPECT_TRUE(s.history->unlikeOthers);
    EXPECT_NE(std::find_if(progress.events.begin(), progress.events.end(),
                           [](const std::string& e) { return e.starts_with("note F1-low: unlike the units tuned before"); }),
              progress.events.end());
}

TEST(AutotuneJob, RefusesToStartWithoutWhatItNeeds)
{
    struct Case {
        const char* what;
        std::function<void(Bench&, AutotuneBench&, AutotuneOptions&)> change;
        AutotuneEnd end;
        const char* words;
        // Whether the job may have exchanged frames with the radio before it gave up. Faults in
        // the bench are found before the first frame; the backup needs the radio's block, so that
        // case comes later.
        bool radioTouched;
    };
    const Case cases[] = {
        {"no power meter", [](Bench&, AutotuneBench& b, AutotuneOptions&) { b.power = nullptr; },
         AutotuneEnd::NotStarted, "need a power meter", false},
        {"no counter", [](Bench&, AutotuneBench& b, AutotuneOptions&) { b.frequency = nullptr; },
         AutotuneEnd::NotStarted, "needs a frequency counter", false},
        {"a counter for a power meter", [](Bench&, AutotuneBench& b, AutotuneOptions&) { b.power = b.frequency; },
         AutotuneEnd::NotStarted, "measures no RF power", false},
        {"too little attenuation before the meter",
         [](Bench& bench, AutotuneBench& b, AutotuneOptions&) {
             // Stored in the bench because the job gets only a plain pointer, which has to stay
             // valid after this lambda returns.
             bench.spare = bench.OpenRole("power-meter", 0.0);
             b.power = bench.spare.get();
         },
         AutotuneEnd::NotStarted, "more attenuation is needed", false},
        {"no backup", [](Bench&, AutotuneBench&, AutotuneOptions& o) {
             o.saveBackup = [](const Block&, std::string&, std::string& error) {
                 error = "disk full";
                 return false;
             };
         },
         AutotuneEnd::BackupFailed, "disk full", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench(2);
        AutotuneBench instruments{bench.meter.get(), bench.counter.get()};
        AutotuneOptions options = Bench::Backed();
        // Applied after everything has been set up properly, so each case lacks exactly one thing.
        c.change(bench, instruments, options);
        Recorder progress;
        AutotuneResult result;
        const TuningProfile profile = Shipped();
        const auto ran = RunBlocking(*bench.session, [&](RadioSession& s) {
            result = AutotuneJob(s, profile, AllSettings(), instruments, options, progress);
            return JobResult::Completed();
        });
        ASSERT_TRUE(ran);
        EXPECT_EQ(result.end, c.end) << result.message;
        EXPECT_NE(result.message.find(c.words), std::string::npos) << result.message;
        // An empty frame list proves that the refusal came before any contact with the radio.
        EXPECT_EQ(bench.radio.Frames().empty(), !c.radioTouched);
        EXPECT_EQ(Count(bench.radio, Command::TransmitOn), 0u);
        EXPECT_EQ(bench.radio.State().writeCount, 0);
        // Holds for the failed backup too: the job must have its backup before it puts the radio
        // into tuning mode or keys it.
        EXPECT_FALSE(bench.radio.State().tuningMode);
    }
}

}  // namespace
}  // namespace trelvik::autotune
