// The simulated bench follows the simulated radio: the carrier of each radio
// state, and a real instrument reading the power of a radio keyed and
// stepped through the real jobs.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "instruments/Instrument.h"
#include "jobs/Jobs.h"
#include "jobs/RadioSession.h"
#include "model/ParameterImage.h"
#include "sim/SimRadio.h"
#include "sim/bench/RadioCarrier.h"
#include "sim/bench/SimBench.h"
#include "tests/support/SimConnection.h"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using instruments::MeasurementKind;
using simbench::CarrierOf;
using simbench::RfSetting;

// Codes a frequency in steps of 62.5 Hz (1 MHz / 16000) as three bytes, high byte first, written
// twice. 440 MHz gives 7040000, which is 0x6B6C00, so the bytes are 6B 6C 00 6B 6C 00. The cast
// drops any fraction of a step.
ChannelCodes Channel(double mhz)
{
    const auto code = static_cast<std::uint32_t>(mhz * 16000.0);
    const auto hi = static_cast<std::uint8_t>(code >> 16), mid = static_cast<std::uint8_t>(code >> 8),
               lo = static_cast<std::uint8_t>(code);
    return {hi, mid, lo, hi, mid, lo};
}

// The fields down to livePot describe the radio's state, and those from band on are what CarrierOf
// must make of it. A channelMhz of 0 stands for a channel that was never set. Bands count from 0,
// so 440 MHz, in F3, is band 2, and at level 1 it takes the third high code, 44 + 2 * 2 = 48.
struct CarrierCase {
    const char* what;
    double channelMhz;
    std::uint8_t testLevel;
    bool livePower;  // a live step at level 1, code 60, in force
    bool livePot;    // a live pot of 7 in force
    int band;
    int level;
    int code;
    int pot;
    double carrierHz;
};

// kDemoBlock: low codes 20 22 24 26 28, high codes 44..52, pot 32.
const CarrierCase kCarrierCases[] = {
    {"F1 is 403 MHz itself", 403.0, 0, false, false, 0, 0, 20, 32, 403.0e6},
    {"just above 403 MHz is F2", 403.0125, 1, false, false, 1, 1, 46, 32, 403.0125e6},
    {"F3 starts at 430 MHz", 430.0, 0, false, false, 2, 0, 24, 32, 430.0e6},
    {"F4 ends below 460 MHz", 459.975, 1, false, false, 3, 1, 50, 32, 459.975e6},
    {"F5 runs to 470 MHz", 470.0, 1, false, false, 4, 1, 52, 32, 470.0e6},
    {"a channel never set is the lowest carrier", 0.0, 0, false, false, 0, 0, 20, 32, 403.0e6},
    {"above the range is taken at its edge", 480.0, 0, false, false, 4, 0, 28, 32, 470.0e6},
    {"a live step's level and code win", 440.0, 0, true, false, 2, 1, 60, 32, 440.0e6},
    {"a live pot wins over the block's", 440.0, 1, false, true, 2, 1, 48, 7, 440.0e6},
};

TEST(RadioCarrier, EachRadioStateGivesItsCarrier)
{
    for (const CarrierCase& c : kCarrierCases) {
        SCOPED_TRACE(c.what);
        sim::RadioState state;
        state.block = sim::kDemoBlock;
        state.transmitting = true;
        state.testChannel = c.channelMhz > 0 ? Channel(c.channelMhz) : ChannelCodes{};
        state.testPowerLevel = c.testLevel;
        // The live level, code and pot are filled in for every case, in force or not. A CarrierOf
        // that ignored the two flags would give code 60 or pot 7 where the block's values are
        // expected.
        state.livePowerInForce = c.livePower;
        state.livePowerLevel = 1;
        state.livePowerCode = 60;
        state.livePotInForce = c.livePot;
        state.livePot = 7;
        const RfSetting setting = CarrierOf(state);
        EXPECT_TRUE(setting.keyed);
        EXPECT_EQ(setting.band, c.band);
        EXPECT_EQ(setting.level, c.level);
        EXPECT_EQ(setting.powerCode, c.code);
        EXPECT_EQ(setting.pot, c.pot);
        EXPECT_NEAR(setting.carrierHz, c.carrierHz, 1.0);
    }
    // Apart from its block this state keeps its defaults, and a radio that is not transmitting
    // must not be keyed.
    sim::RadioState off;
    off.block = sim::kDemoBlock;
    EXPECT_FALSE(CarrierOf(off).keyed);
}

// The radio's commands decide which value is in force: a new test channel
// ends a live power step, a written block ends a live pot.
TEST(RadioCarrier, LiveValuesHoldUntilTheRadioDropsThem)
{
    sim::SimRadio radio;
    ASSERT_TRUE(radio.Start());
    simbench::RfModel model(5, 0ms);
    // Declared after the radio and the model that it links, so it is destroyed before either of
    // them.
    simbench::RadioCarrier carrier(radio, model);
    ParameterImage image;
    RadioSession::Settings settings;
    // Fills in the settings for reaching the simulated radio, so it must come after Start and
    // before the session is made from them.
    trelvik::testing::ConnectToSim(radio, settings);
    RadioSession session(image, settings);

    // The jobs ask this object for the operator's values when they run, so a test changes a value
    // by assigning to a member and running a job again.
    struct Values : LiveValues {
        PowerSetting Power() const override { return power; }
        ChannelCodes TestChannel() const override { return channel; }
        PowerSetting power{1, 60, 0, 2};
        ChannelCodes channel = Channel(440.0);
    } values;
    struct : JobReport {
        void OnJobProgress(JobProgress) override {}
    } report;

    ASSERT_TRUE(RunBlocking(session, ReadJob).value_or(JobResult::Failed(Command::Ping, {})).completed);
    // An empty result from RunBlocking is turned into a failed one, so a job that gives no result
    // counts as not completed.
    auto run = [&](const std::function<JobResult(RadioSession&)>& job) {
        return RunBlocking(session, job).value_or(JobResult::Failed(Command::Ping, {})).completed;
    };
    ASSERT_TRUE(run([&](RadioSession& s) { return PowerAdjustJob(s, values, true, report); }));
    // The block holds 48 for this band at high power, so 60 can come from the live step alone.
    EXPECT_EQ(model.Setting().powerCode, 60);
    // Differs from the block's pot of 32, which lets the checks below tell the live value from the
    // stored one.
    image.SetPot(9);
    ASSERT_TRUE(run([&](RadioSession& s) { return FrequencyOffsetJob(s, values, report); }));
    // The pot job's setup sent the channel again: the block's code is back.
    EXPECT_EQ(model.Setting().powerCode, sim::kDemoBlock[ParameterImage::kHighPowerFirst + 2]);
    EXPECT_EQ(model.Setting().pot, 9);
    EXPECT_TRUE(model.Setting().keyed);
    // The block written is the one the radio already held, so the pot returns to 32 because the
    // write ends the live value, not because new content arrived. The write also leaves the radio
    // unkeyed.
    ASSERT_TRUE(run([&](RadioSession& s) { return WriteJob(s, sim::kDemoBlock, report); }));
    EXPECT_FALSE(model.Setting().keyed);
    EXPECT_EQ(model.Setting().pot, sim::kDemoBlock[ParameterImage::kPot]);
}

// Connects a session, a simulated radio and a bench whose instruments follow that radio. The
// members are destroyed in reverse order: the session goes first, then its settings and image,
// then the bench, and last the radio they depend on.
class BenchOnRadio : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(radio.Start());
        ASSERT_TRUE(bench.Start());
        bench.Follow(&radio);
        trelvik::testing::ConnectToSim(radio, settings);
        // Made here and not as a plain member, because the settings are complete only after
        // ConnectToSim.
        session = std::make_unique<RadioSession>(image, settings);
    }

    // Goes the way from a resource name and a shipped profile to an open instrument. It uses
    // EXPECT throughout, because ASSERT needs a function that returns nothing. After a failure the
    // pointer may be null, so the caller has to check it.
    std::unique_ptr<instruments::Instrument> OpenMeter()
    {
        const simbench::BenchResource meter = bench.Resources().front();
        EXPECT_EQ(meter.role, "power-meter");
        const auto parse = instruments::ParseResource(meter.resource);
        EXPECT_TRUE(parse.ok) << parse.error;
        instruments::ProfileLoad load =
            instruments::LoadProfile(std::filesystem::path(TRELVIK_SHIPPED_PROFILES) / (meter.profile + ".json"));
        EXPECT_TRUE(load.ok) << load.error;
        // Replaces the shipped settle times with the bench's own, so a measurement waits as long
        // as the simulated instruments need.
        for (auto& [kind, measurement] : load.profile.measurements) measurement.settle = kSettle;
        instruments::InstrumentOptions options;
        options.pathLossDb = meter.pathLossDb;
        options.commandTimeout = 1000ms;
        auto opened = instruments::Instrument::Open(parse.resource, load.profile, options);
        EXPECT_TRUE(opened.instrument) << opened.error;
        return std::move(opened.instrument);
    }

    bool Run(const std::function<JobResult(RadioSession&)>& job)
    {
        return RunBlocking(*session, job).value_or(JobResult::Failed(Command::Ping, {})).completed;
    }

    // Shared by the bench and the profiles opened on it. Raising it for the bench alone could let
    // a measurement accept a reading from before the change.
    static constexpr auto kSettle = 80ms;
    sim::SimRadio radio;
    simbench::SimBench bench{11, kSettle};
    ParameterImage image;
    RadioSession::Settings settings;
    std::unique_ptr<RadioSession> session;
};

// Gives NaN for an outcome that is not a value, so the caller's comparisons fail as well and
// std::get does not throw.
double Dbm(const instruments::InstrumentOutcome& outcome)
{
    EXPECT_TRUE(std::holds_alternative<instruments::Value>(outcome)) << instruments::Describe(outcome);
    return std::holds_alternative<instruments::Value>(outcome) ? std::get<instruments::Value>(outcome).number : NAN;
}

TEST_F(BenchOnRadio, TheMeterReadsThePowerOfEachStepOnlyWhileTheRadioTransmits)
{
    auto meter = OpenMeter();
    ASSERT_TRUE(meter);
    ASSERT_TRUE(std::holds_alternative<instruments::Value>(meter->Identify()));
    ASSERT_TRUE(std::holds_alternative<instruments::Value>(meter->SetUp(440.0e6)));

    // Unkeyed, the sensor shows its noise floor: no carrier, not a power.
    EXPECT_TRUE(std::holds_alternative<instruments::NoCarrier>(meter->ReadOnce(MeasurementKind::RfPower)));

    struct Values : LiveValues {
        PowerSetting Power() const override { return power; }
        ChannelCodes TestChannel() const override { return Channel(440.0); }
        PowerSetting power{1, 20, 0, 2};
    } values;
    struct : JobReport {
        void OnJobProgress(JobProgress) override {}
    } report;

    ASSERT_TRUE(Run([&](RadioSession& s) { return PowerAdjustJob(s, values, true, report); }));
    const double low = Dbm(meter->Measure(MeasurementKind::RfPower, instruments::Clock::now()));
    // 440 MHz lies in band 2, and the step asks for level 1 with code 20, so the model is asked
    // for the power of exactly that setting.
    EXPECT_NEAR(low, bench.Model().PowerDbm(2, 1, 20), 0.2);

    // A live step without a new setup: the reading that follows is the new
    // code's, never the old one's left over from the settle time.
    values.power.code = 50;
    ASSERT_TRUE(Run([&](RadioSession& s) { return PowerAdjustJob(s, values, false, report); }));
    const double high = Dbm(meter->Measure(MeasurementKind::RfPower, instruments::Clock::now()));
    EXPECT_NEAR(high, bench.Model().PowerDbm(2, 1, 50), 0.2);
    // Each reading may be 0.2 dB off, 0.4 dB for the two together, so a rise of more than 1 dB
    // cannot come from the tolerances.
    EXPECT_GT(high, low + 1.0);

    // Switched off through the toggle: the carrier is gone again.
    ASSERT_TRUE(session->pttOn);
    ASSERT_TRUE(Run(TransmitToggleJob));
    EXPECT_TRUE(std::holds_alternative<instruments::NoCarrier>(
        meter->Measure(MeasurementKind::RfPower, instruments::Clock::now())));
}

TEST_F(BenchOnRadio, TheCounterSeesNoCarrierUntilTheToggleKeysTheRadio)
{
    // The bench lists the power meter first and the counter second. The role is checked before the
    // profile is loaded, so a changed order stops the test here.
    const simbench::BenchResource counterAt = bench.Resources()[1];
    ASSERT_EQ(counterAt.role, "frequency-counter");
    const auto parse = instruments::ParseResource(counterAt.resource);
    ASSERT_TRUE(parse.ok);
    instruments::ProfileLoad load =
        instruments::LoadProfile(std::filesystem::path(TRELVIK_SHIPPED_PROFILES) / (counterAt.profile + ".json"));
    ASSERT_TRUE(load.ok) << load.error;
    for (auto& [kind, measurement] : load.profile.measurements) measurement.settle = kSettle;
    // The braces set the path loss alone and leave the other options at their defaults.
    auto opened = instruments::Instrument::Open(parse.resource, load.profile, {counterAt.pathLossDb});
    ASSERT_TRUE(opened.instrument) << opened.error;
    auto& counter = *opened.instrument;

    EXPECT_TRUE(std::holds_alternative<instruments::NoCarrier>(counter.ReadOnce(MeasurementKind::Frequency)));
    // The toggle alone keys the radio on the channel it last had: none yet,
    // so its lowest carrier, with the block's pot.
    ASSERT_TRUE(Run(TransmitToggleJob));
    const auto reading = counter.Measure(MeasurementKind::Frequency, instruments::Clock::now());
    ASSERT_TRUE(std::holds_alternative<instruments::Value>(reading)) << instruments::Describe(reading);
    // The expected value is the lowest carrier plus the error that the model gives for the block's
    // pot, since the simulated radio is off frequency by an amount that depends on the pot. The
    // reading may differ from it by 6 Hz.
    EXPECT_NEAR(std::get<instruments::Value>(reading).number,
                403.0e6 + bench.Model().FrequencyErrorHz(sim::kDemoBlock[ParameterImage::kPot]), 6.0);
    ASSERT_TRUE(Run(TransmitToggleJob));
    // The second toggle is checked on the radio's own state, which needs no settle time.
    EXPECT_FALSE(radio.State().transmitting);
}

}  // namespace
}  // namespace trelvik
