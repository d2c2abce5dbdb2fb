/*
 * Pins down the simulated bench: the power and frequency curves of RfModel, its settling delay,
 * and how SimInstrument reads commands. The curve tests compare values of the model with each
 * other or with loose bounds, so its constants may change while the shape holds. The settling test
 * runs in real time, and its sleeps have to be longer than the settle time given to the model.
 */
#include <gtest/gtest.h>

#include <thread>

#include "sim/bench/RfModel.h"
#include "sim/bench/SimInstrument.h"

namespace trelvik::simbench {
namespace {

using namespace std::chrono_literals;

TEST(RfModelTest, PowerRisesWithTheCodeAndSaturatesDifferentlyPerUnit) {
    RfModel unit(7);
    for (int level : {0, 1}) {
        // Larger than any real step, so the first passes; after that each 8 codes must add less
        // power than the 8 before, which is the saturation.
        double previousStep = 1e9;
        for (int code = 8; code <= 63; code += 8) {
            double step = unit.PowerDbm(0, level, code) - unit.PowerDbm(0, level, code - 8);
            EXPECT_GT(step, 0.0) << code;
            EXPECT_LT(step, previousStep) << code;
            previousStep = step;
        }
    }
    EXPECT_GT(unit.PowerDbm(0, 1, 63), unit.PowerDbm(0, 0, 63) + 3.0);
    RfModel other(8);
    EXPECT_NE(unit.PowerDbm(2, 1, 40), other.PowerDbm(2, 1, 40));
    // The same unit number must give exactly the same curve in a new object.
    EXPECT_EQ(unit.PowerDbm(2, 1, 40), RfModel(7).PowerDbm(2, 1, 40));
}

TEST(RfModelTest, FrequencyErrorFollowsThePotWithAUnitOffsetAndSlightCurvature) {
    RfModel unit(7);
    double down = unit.FrequencyErrorHz(127) - unit.FrequencyErrorHz(128);
    double up = unit.FrequencyErrorHz(128) - unit.FrequencyErrorHz(129);
    EXPECT_GT(down, 5.0);
    EXPECT_NE(down, up);
    // The two steps around the middle must differ, but by less than a tenth.
    EXPECT_NEAR(down, up, 0.1 * down);
    EXPECT_NE(unit.FrequencyErrorHz(128), RfModel(9).FrequencyErrorHz(128));
}

TEST(RfModelTest, AReadingShowsThePreviousSettingUntilTheSettleTimeHasPassed) {
    RfModel unit(3, 100ms);
    RfSetting setting;
    setting.keyed = true;
    setting.powerCode = 10;
    unit.Apply(setting);
    std::this_thread::sleep_for(120ms);
    unit.SetPowerCode(50);
    ASSERT_TRUE(unit.ReadPowerDbm());
    // Read well within the 100 ms, so code 10 still shows.
    EXPECT_NEAR(*unit.ReadPowerDbm(), unit.PowerDbm(0, 0, 10), 0.1);
    std::this_thread::sleep_for(120ms);
    EXPECT_NEAR(*unit.ReadPowerDbm(), unit.PowerDbm(0, 0, 50), 0.1);
    unit.SetKeyed(false);
    std::this_thread::sleep_for(120ms);
    EXPECT_FALSE(unit.ReadPowerDbm());
}

TEST(SimInstrumentTest, UnknownCommandsQueueAnErrorAndLongFormsAreUnderstood) {
    RfModel unit(1, 0ms);
    SimInstrument meter(Dialect::PowerMeter, unit);
    EXPECT_FALSE(meter.Handle("BOGUS:CMD?").text);
    // Reading the error also removes it, so the next query finds the queue empty.
    EXPECT_EQ(meter.Handle("SYST:ERR?").text, "-113,\"Undefined header\"");
    EXPECT_EQ(meter.Handle(":system:error:next?").text, "0,\"No error\"");
    meter.Handle("sense:frequency 440.5 MHZ");
    ASSERT_TRUE(meter.TunedHz());
    EXPECT_DOUBLE_EQ(*meter.TunedHz(), 440.5e6);
}

}  // namespace
}  // namespace trelvik::simbench
