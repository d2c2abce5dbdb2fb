// The live values a tuning front end keeps: the runs of steps that decide
// when a power step first sets up the test transmission, what a step sends,
// and the start a window makes.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "jobs/LiveState.h"

namespace trelvik::testing {
namespace {

class LiveStateTest : public ::testing::Test {
protected:
    ParameterImage image;
    std::atomic<int> transmitterRecord{0};
    LiveState live{image, transmitterRecord};
};

// Steps as the editors count them: 'L'/'H' a step of that level, 'b' a band
// or the VCTCXO chosen, 'p' the pot tried.
struct RunCase {
    const char* steps;
    int low;
    int high;
    int level;
    bool firstOfLevel;
};

// clang-format off
const RunCase kRunCases[] = {
    {"",      0, 0, 0, false},  // nothing stepped yet: no step to set up for
    {"L",     1, 0, 0, true},
    {"LL",    2, 0, 0, false},  // the transmitter already sends at low power
    {"LLH",   0, 1, 1, true},   // the other level: set up again
    {"LLHL",  1, 0, 0, true},
    {"HHb",   0, 0, 1, false},
    {"HHbH",  0, 1, 1, true},   // a new band: its first step sets up
    {"LLp",   2, 0, 0, false},  // the pot ends only the high-power run
    {"HHp",   0, 0, 0, false},
    {"HHpH",  0, 1, 1, true},
};
// clang-format on

TEST_F(LiveStateTest, RunsOfSteps_CountsLevelAndFirstStepAsTabled)
{
    for (const auto& c : kRunCases) {
        SCOPED_TRACE(std::string("steps \"") + c.steps + "\"");
        live.Start(0);
        for (const char* step = c.steps; *step != '\0'; ++step) {
            switch (*step) {
            case 'L': live.CountStep(false); break;
            case 'H': live.CountStep(true); break;
            case 'b': live.EndRuns(); break;
            case 'p': live.UsePotLevel(); break;
            default: FAIL() << "unknown step " << *step;
            }
        }
        const LiveSnapshot snapshot = live.Snapshot();
        EXPECT_EQ(snapshot.lowAdjustCount, c.low);
        EXPECT_EQ(snapshot.highAdjustCount, c.high);
        EXPECT_EQ(snapshot.power.level, c.level);
        EXPECT_EQ(live.Power().level, c.level);
        EXPECT_EQ(live.FirstStepOfLevel(), c.firstOfLevel);
    }
}

TEST_F(LiveStateTest, TakenRowAndSelector_AreWhatTheNextStepSends)
{
    live.Start(0);
    live.TakeRow(true, 0x2A, 0x05, 3);
    PowerSetting sent = live.Power();
    EXPECT_EQ((std::vector<int>{sent.level, sent.code, sent.selector, sent.band}), (std::vector<int>{1, 0x2A, 0x05, 3}));

    // A selector chosen keeps the row's code and band.
    live.TakeSelector(false, 0x0C);
    sent = live.Power();
    EXPECT_EQ((std::vector<int>{sent.level, sent.code, sent.selector, sent.band}), (std::vector<int>{0, 0x2A, 0x0C, 3}));
    EXPECT_EQ(live.Snapshot().lowAdjustCount, 1);
}

TEST_F(LiveStateTest, Start_TransmitterRecordedOffFirstLowRowAndChannelOnBothCodes)
{
    image.Set(ParameterImage::kLowPowerFirst, 0x21);
    image.Set(ParameterImage::kSelectorFirst, 0x7B);
    transmitterRecord = 1;
    live.SetAdjustIdle(true);
    live.CountStep(true);

    live.Start(7518000);  // 469.875 MHz in units of 62.5 Hz

    const LiveSnapshot snapshot = live.Snapshot();
    EXPECT_FALSE(snapshot.transmitterOn);
    EXPECT_EQ(transmitterRecord.load(), 0);
    EXPECT_TRUE(snapshot.tuningMode);
    EXPECT_EQ(snapshot.power.level, 0);
    EXPECT_EQ(snapshot.power.code, 0x21);
    EXPECT_EQ(snapshot.power.selector, 0x0B);  // the low half
    EXPECT_EQ(snapshot.highAdjustCount, 0);
    EXPECT_EQ(snapshot.testChannel, (ChannelCodes{0x72, 0xB7, 0x30, 0x72, 0xB7, 0x30}));
    EXPECT_EQ(live.TestChannel(), snapshot.testChannel);
    EXPECT_EQ(snapshot.block, image.Block());

    // The record is the session's: a switch the jobs make shows at once.
    transmitterRecord = 1;
    EXPECT_TRUE(live.Snapshot().transmitterOn);
    // A code wider than 24 bits keeps its low 24 bits.
    live.SetTestChannelCode(0x1ABCDEF);
    EXPECT_EQ(live.TestChannel(), (ChannelCodes{0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}));
}

}  // namespace
}  // namespace trelvik::testing
