// The window refuses to key the radio into an instrument that cannot take
// the radio's power after the bench's path loss.

#include "tests/ui/BenchFixture.h"

namespace trelvik::testing {
namespace {

using ::testing::HasSubstr;

// A power meter that takes at most 20 dBm.
constexpr const char* kMeterProfile = R"({
  "name": "Bench meter",
  "identify": { "pattern": "power meter" },
  "measurements": { "rf_power": { "query": "MEAS:POW?", "unit": "dBm", "settle_ms": 10, "timeout_ms": 500, "tolerance": 0.1 } },
  "max_input_dbm": 20
})";

class BenchKeying : public BenchFixture {
protected:
    void SetUp() override
    {
        BenchFixture::SetUp();
        WriteProfile("bench-meter", kMeterProfile);
    }

    static BenchDescription MeterWithLoss(double lossDb, const std::string& profile = "bench-meter")
    {
        BenchDescription bench;
        // Nothing listens there: a keying that is allowed reads nothing.
        bench[BenchRole::PowerMeter] = {"TCPIP::127.0.0.1::1::SOCKET", profile, lossDb};
        return bench;
    }

    // The keying action of a case, from a window that has read the radio.
    enum class Action { PttToggle, LowPowerStep, HighPowerStep, PotStep };
    void Do(Action action)
    {
        switch (action) {
        case Action::PttToggle: view.Click(ids::PttToggle); break;
        case Action::LowPowerStep:
            view.FocusOn(ids::BandFrequency[1]);
            view.Spin(Row(1, false).spin, +1);
            break;
        case Action::HighPowerStep:
            view.FocusOn(ids::BandFrequency[1]);
            view.Spin(Row(1, true).spin, +1);
            break;
        case Action::PotStep: view.Spin(ids::PotSpin, +1); break;
        }
        Settle();
    }
};

// PTT Toggle does not know the radio's level and takes high power (5 W,
// 37.0 dBm); the pot steps at low power (2 W, 33.0 dBm).
TEST_F(BenchKeying, RefusedExactlyWhenTheRadiosMostPowerLessTheLossExceedsTheInstrumentsLimit)
{
    struct Case {
        Action action;
        double lossDb;
        const char* reaching;  // nullptr: keyed
    };
    const Case cases[] = {
        {Action::PttToggle, 10.0, "27.0 dBm"},   {Action::PttToggle, 17.0, nullptr},
        {Action::HighPowerStep, 16.5, "20.5 dBm"}, {Action::HighPowerStep, 20.0, nullptr},
        {Action::LowPowerStep, 10.0, "23.0 dBm"},  {Action::LowPowerStep, 13.0, nullptr},
        {Action::PotStep, 0.0, "33.0 dBm"},        {Action::PotStep, 13.5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("action " + std::to_string(static_cast<int>(c.action)) + ", loss " + std::to_string(c.lossDb));
        ReopenWithBench(MeterWithLoss(c.lossDb));
        ReadRadio();
        Do(c.action);
        if (c.reaching) {
            EXPECT_THAT(FramesHex(), ::testing::IsEmpty());
            EXPECT_FALSE(radio.State().transmitting);
            EXPECT_FALSE(dlg->Live().Snapshot().transmitterOn);
            const auto boxes = view.MessageBoxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, text::Caption);
            EXPECT_EQ(boxes[0].icon, MessageIcon::Exclamation);
            EXPECT_THAT(boxes[0].text, HasSubstr("Power meter (Bench meter) takes at most 20.0 dBm"));
            EXPECT_THAT(boxes[0].text, HasSubstr("would put " + std::string(c.reaching) + " into it"));
            ExpectLogged(std::string(text::Caption) + ": " + boxes[0].text);
            // The editors stay usable: a bench put right lets the next step out.
            EXPECT_TRUE(dlg->Live().Snapshot().adjustIdle);
        } else {
            EXPECT_THAT(view.MessageBoxes(), ::testing::IsEmpty());
            EXPECT_TRUE(radio.State().transmitting);
            EXPECT_TRUE(dlg->Live().Snapshot().transmitterOn);
        }
    }
}

TEST_F(BenchKeying, InstrumentWhoseProfileIsMissingIsRefused)
{
    ReopenWithBench(MeterWithLoss(60.0, "no-such-profile"));
    ReadRadio();
    Do(Action::PttToggle);
    EXPECT_FALSE(radio.State().transmitting);
    const auto boxes = view.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0].text, HasSubstr("its profile \"no-such-profile\" is not found"));
}

}  // namespace
}  // namespace trelvik::testing
