// The window's --demo start: the simulated bench beside the simulated radio,
// described in the demo's own bench file, its profiles found from the
// program's folder, and measuring the carrier the window keys.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <variant>

#include "instruments/Instrument.h"
#include "jobs/Jobs.h"
#include "jobs/RadioSession.h"
#include "model/ParameterImage.h"
#include "shell/WindowStart.h"
#include "storage/BenchDescription.h"
#include "tests/support/PrivateXdgHome.h"

namespace trelvik {
namespace {

double Dbm(const instruments::InstrumentOutcome& outcome)
{
    EXPECT_TRUE(std::holds_alternative<instruments::Value>(outcome)) << instruments::Describe(outcome);
    return std::holds_alternative<instruments::Value>(outcome) ? std::get<instruments::Value>(outcome).number : NAN;
}

TEST(DemoStart, TheSimulatedBenchMeasuresTheDemoRadioAndTheUsersBenchIsLeftAlone)
{
    testing::PrivateXdgHome home;
    WindowOptions options;
    options.demo = true;
    options.programFolder = TRELVIK_PROGRAM_FOLDER;
    WindowStart start = PrepareWindow(options);
    ASSERT_TRUE(start.error.empty()) << start.error;
    ASSERT_TRUE(start.radio);
    ASSERT_TRUE(start.bench) << start.note;

    // The demo's bench is its own file: the user's stays as it was.
    EXPECT_NE(start.settings.benchFile, BenchFile());
    EXPECT_FALSE(std::filesystem::exists(BenchFile()));
    const BenchDescription bench = LoadBenchDescription(start.settings.benchFile);
    const BenchInstrument& meterAt = bench[BenchRole::PowerMeter];
    ASSERT_TRUE(meterAt.OnBench());
    EXPECT_TRUE(bench[BenchRole::FrequencyCounter].OnBench());
    EXPECT_GT(meterAt.pathLossDb, 0.0);

    // Its profile is among those the window offers.
    const instruments::ProfileSet profiles = instruments::LoadProfiles(start.settings.instrumentProfileFolders);
    const instruments::Profile* profile = profiles.Find(meterAt.profileId);
    ASSERT_NE(profile, nullptr) << meterAt.profileId;
    const auto parse = instruments::ParseResource(meterAt.resource);
    ASSERT_TRUE(parse.ok) << parse.error;
    auto opened = instruments::Instrument::Open(parse.resource, *profile, {meterAt.pathLossDb});
    ASSERT_TRUE(opened.instrument) << opened.error;
    instruments::Instrument& meter = *opened.instrument;
    ASSERT_TRUE(std::holds_alternative<instruments::Value>(meter.Identify()));
    ASSERT_TRUE(std::holds_alternative<instruments::Value>(meter.SetUp(440.0e6)));
    // Unkeyed, the meter sees nothing: no carrier, never a reading.
    const auto unkeyed = meter.ReadOnce(instruments::MeasurementKind::RfPower);
    EXPECT_TRUE(std::holds_alternative<instruments::NoCarrier>(unkeyed)) << instruments::Describe(unkeyed);

    // Keyed through the window's own port, the meter sees the carrier.
    ParameterImage image;
    RadioSession session(image, [&] {
        RadioSession::Settings settings;
        settings.port = start.settings.port;
        settings.link = start.settings.link;
        return settings;
    }());
    ASSERT_TRUE(RunBlocking(session, ReadJob));
    ASSERT_TRUE(RunBlocking(session, TransmitToggleJob));
    ASSERT_TRUE(start.radio->State().transmitting);
    const double keyedDbm = Dbm(meter.Measure(instruments::MeasurementKind::RfPower, instruments::Clock::now()));
    // The demo radio's carrier, well above the meter's floor (-60 dBm).
    EXPECT_GT(keyedDbm, 0.0);
    ASSERT_TRUE(RunBlocking(session, TransmitToggleJob));
    EXPECT_FALSE(start.radio->State().transmitting);
}

}  // namespace
}  // namespace trelvik
