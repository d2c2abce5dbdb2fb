#include "tests/ui/EditorFixture.h"

namespace trelvik::testing {
namespace {

// F2's power fields, enabled by the focus on F2's frequency field.
class PowerField : public EditorFixture {
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        if (HasFatalFailure()) return;
        ReadRadio();
        if (HasFatalFailure()) return;
        view.FocusOn(ids::BandFrequency[1]);
    }

    const PowerEditorRow& low = Row(1, false);
    const PowerEditorRow& high = Row(1, true);
};

TEST_F(PowerField, EveryCodeShownThenLeft_ReadsBackAsTheSameCode)
{
    for (int value = 0; value <= 255; ++value) {
        const auto code = static_cast<std::uint8_t>(value);
        // Up to 63 start from another code, so a text that is not taken shows;
        // from 64 up the voltage fails the range check and the code must stay.
        image.Set(low.codeByte, value < 64 ? static_cast<std::uint8_t>((value + 32) % 64) : code);
        view.Type(low.field, FormatPowerVolts(code));
        view.FocusOn(high.field);
        EXPECT_EQ(image.Get(low.codeByte), code) << FormatPowerVolts(code);
        EXPECT_EQ(view.Text(low.field), FormatPowerVolts(code));
    }
    EXPECT_TRUE(radio.Frames().empty());
}

struct KillFocusCase {
    const char* text;
    bool high;
    std::uint8_t codeBefore;
    std::uint8_t codeAfter;
    const char* shown;
};

// clang-format off
const KillFocusCase kKillFocusCases[] = {
    {"2.50", false, 41, 41, "2.50"},  // its own voltage
    {"3.32", true,  64, 64, "3.32"},  // a code from 64 up, as a radio may hold: above 3.28, stays
    {"0.00", false, 41, 41, "2.50"},  // 0 up to about 0.987 gives no code: unchanged
    {"abc",  false, 41, 41, "2.50"},  // no number reads as 0
    {"0.5",  false, 41, 41, "2.50"},
    {"0.98", false, 41, 41, "2.50"},
    {"0.99", false, 41, 0,  "1.04"},  // just past the edge: rounds to code 0
    {"3.28", false, 41, 63, "3.28"},  // the top of the range is included
    {"3.29", true,  41, 41, "2.50"},
    {"-0.5", true,  41, 41, "2.50"},
    {"1.5V", true,  41, 13, "1.50"},  // the rest after the number is ignored
    {"",     true,  10, 10, "1.40"},
};
// clang-format on

TEST_F(PowerField, KillFocusTexts_CodeAndFieldAsTabledCounterUpByOneNothingSent)
{
    for (const auto& c : kKillFocusCases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        const PowerEditorRow& row = c.high ? high : low;
        const PowerEditorRow& other = c.high ? low : high;
        image.Set(row.codeByte, c.codeBefore);
        view.Type(row.field, c.text);
        const LiveSnapshot before = dlg->Live().Snapshot();
        const int countBefore = c.high ? before.highAdjustCount : before.lowAdjustCount;

        view.FocusOn(other.field);

        EXPECT_EQ(image.Get(row.codeByte), c.codeAfter);
        EXPECT_EQ(view.Text(row.field), c.shown);
        const LiveSnapshot after = dlg->Live().Snapshot();
        EXPECT_EQ(c.high ? after.highAdjustCount : after.lowAdjustCount, countBefore + 1);
        EXPECT_EQ(c.high ? after.lowAdjustCount : after.highAdjustCount, 0);
        EXPECT_EQ(after.power.code, c.codeAfter);
        EXPECT_EQ(after.power.level, c.high ? 1 : 0);
    }
    EXPECT_TRUE(radio.Frames().empty());
    EXPECT_FALSE(dlg->JobRunning());
}

struct SpinCase {
    int band;
    bool high;
    int delta;
    std::uint8_t codeBefore;
    const char* shownBefore;
    std::uint8_t codeAfter;
    const char* shownAfter;
};

// clang-format off
const SpinCase kSpinCases[] = {
    {0, false, +1, 63,  "3.28",  0,   "1.04"},   // wraps up
    {1, false, -1, 0,   "1.04",  63,  "3.28"},   // wraps down
    {2, false, +1, 255, "10.11", 0,   "1.04"},   // a byte: 255 + 1 is 0
    {3, false, +1, 64,  "3.32",  65,  "3.35"},   // above 3.28 the field shows the stepped code
    {4, false, -1, 255, "10.11", 254, "10.07"},
    {0, true,  +7, 41,  "2.50",  42,  "2.53"},   // only the sign of the proposed change counts
    {1, true,  -4, 41,  "2.50",  40,  "2.46"},
};
// clang-format on

class PowerSpin : public EditorFixture {};

TEST_F(PowerSpin, StepFromCodesAsRead_WrapsShowsTheStepAndTheRadioGetsIt)
{
    auto block = SampleBlock();
    for (const auto& c : kSpinCases) block[Row(c.band, c.high).codeByte] = c.codeBefore;
    radio.SetBlock(block);
    ReadRadio();

    for (const auto& c : kSpinCases) {
        const PowerEditorRow& row = Row(c.band, c.high);
        SCOPED_TRACE("field " + std::to_string(row.field) + " delta " + std::to_string(c.delta));
        view.FocusOn(ids::BandFrequency[static_cast<std::size_t>(c.band)]);
        EXPECT_EQ(view.Text(row.field), c.shownBefore);

        view.Spin(row.spin, c.delta);
        Settle();

        EXPECT_EQ(image.Get(row.codeByte), c.codeAfter);
        EXPECT_EQ(view.Text(row.field), c.shownAfter);
        EXPECT_EQ(radio.State().livePowerCode, c.codeAfter);
        EXPECT_EQ(radio.State().livePowerLevel, c.high ? 1 : 0);
        EXPECT_EQ(view.Text(ids::StatusLine), "Power adjustment of F" + std::to_string(c.band + 1));
    }
    EXPECT_THAT(view.MessageBoxes(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace trelvik::testing
