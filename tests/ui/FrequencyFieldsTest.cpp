/*
 * Checks what leaving a frequency field does, by Enter or by moving the focus: the text is
 * accepted, or a box says why not and the field is reset, and the test channel follows the value
 * shown. One test holds the box open while a second thread presses Enter, to see the field before
 * its reset. Another walks the focus over the fields and checks which editors it enables and that
 * the step counters are cleared.
 */
#include <thread>

#include "tests/ui/EditorFixture.h"

namespace trelvik::testing {
namespace {

class FrequencyField : public EditorFixture {
protected:
    // A run of three steps of one level, as the power editors count them.
    void StartRun(bool high)
    {
        // Both counters must be zero on entry, or the check for exactly 3 fails; in the test
        // below, the focus change after each run brings them back there.
        for (int step = 0; step < 3; ++step) dlg->Live().CountStep(high);
        ASSERT_EQ(high ? dlg->Live().Snapshot().highAdjustCount : dlg->Live().Snapshot().lowAdjustCount, 3);
    }
};

// The code is the frequency in steps of 62.5 Hz, high byte first: 403 MHz is 6448000 steps,
// 0x626380. A part of a step is dropped, so 429.999999 MHz, 6879999.98 steps, gives 0x68FAFF and
// not 0x68FB00.
struct FrequencyCase {
    int fieldNumber;  // 1..5 F1..F5, 6 VCTCXO
    const char* typed;
    const char* message;  // nullptr: no box
    const char* shown;
    std::array<std::uint8_t, 3> code;  // in both halves of the test channel
    bool leaveWithEnter;               // else the focus moves to START
};

// A rejected text leaves the field at its reset text, and the test channel at
// the frequency the field then shows.
// clang-format off
const FrequencyCase kFrequencyCases[] = {
    {2, "429.99",     nullptr, "429.990000", {0x68, 0xFA, 0x60}, true},
    {2, "430",        "Please enter a number between 403 and 430 MHz", "429.975000", {0x68, 0xF9, 0x70}, false},
    {3, "449.975",    "Please enter a number between 430 and 445 MHz", "444.975000", {0x6C, 0xA2, 0xF0}, true},
    {4, "445",        nullptr, "445.000000", {0x6C, 0xA4, 0x80}, false},  // lower limit included
    {5, "470",        nullptr, "470.000000", {0x72, 0xBF, 0x00}, true},
    {5, "470.01",     nullptr, "470.010000", {0x72, 0xBF, 0xA0}, false},  // below the single-precision limit
    {5, "470.0101",   "Please enter a number between 460 and 470 MHz", "469.975000", {0x72, 0xBD, 0x70}, true},
    {2, "abcdef",     "Please enter a number between 403 and 430 MHz", "429.975000", {0x68, 0xF9, 0x70}, false},
    {2, "",           "Please enter a number between 403 and 430 MHz", "429.975000", {0x68, 0xF9, 0x70}, true},
    {2, "nan",        "Please enter a number between 403 and 430 MHz", "429.975000", {0x68, 0xF9, 0x70}, false},
    {2, "429.999999", nullptr, "429.999999", {0x68, 0xFA, 0xFF}, true},   // truncated, not rounded
    {3, "431MHz",     nullptr, "431.000000", {0x69, 0x39, 0x80}, false},  // the rest after the number is ignored
    {1, "403",        nullptr, "403.000000", {0x62, 0x63, 0x80}, true},
    {1, "404",        "It uses a fixed frequency of 403 MHz", "403.000000", {0x62, 0x63, 0x80}, false},
    {6, "480",        "Please enter a number between 403 and 470 MHz", "469.875000", {0x72, 0xB7, 0x30}, true},
};
// clang-format on

TEST_F(FrequencyField, TypedThenLeft_MessageFieldAndTestChannelAsTabled)
{
    ReadRadio();
    for (const auto& c : kFrequencyCases) {
        SCOPED_TRACE("field " + std::to_string(c.fieldNumber) + " \"" + c.typed + "\"");
        const int field = ids::FrequencyField[static_cast<std::size_t>(c.fieldNumber - 1)];
        dlg->Live().SetTestChannelCode(0);  // so that every row must write it
        // The rows share one window, so a box from an earlier row would otherwise still be there
        // when this row expects one or none.
        view.ClearMessageBoxes();

        view.Type(field, c.typed);
        if (c.leaveWithEnter) {
            view.PressEnter(field);
        } else {
            view.FocusOn(ids::Start);
        }

        ExpectOnlyBox(c.message, text::FrequencyErrorCaption, MessageIcon::Exclamation);
        // Holds after a rejected text too: the user is not kept in the field.
        EXPECT_NE(view.Focused(), field);
        EXPECT_EQ(view.Text(field), c.shown);
        const std::array<std::uint8_t, 6> channel{c.code[0], c.code[1], c.code[2], c.code[0], c.code[1], c.code[2]};
        EXPECT_EQ(dlg->Live().Snapshot().testChannel, channel);
    }
    // Accepted or refused, a frequency changes only the test channel in memory; no frame goes out
    // for it.
    EXPECT_TRUE(radio.Frames().empty());
}

TEST_F(FrequencyField, RejectedValue_MessageComesBeforeTheFieldIsReset)
{
    ReadRadio();
    const int f2 = ids::BandFrequency[1];
    view.Type(f2, "430");
    view.HoldMessageBoxes(true);
    // The key press does not return while the box is held, so it needs a thread of its own and
    // this one can look at the field meanwhile.
    std::thread user([&] { view.PressEnter(f2); });

    // The result is kept and asserted after the join: a failed ASSERT returns at once, and
    // destroying a thread not yet joined ends the program.
    const bool shown = view.WaitForMessageBox(1, 10s);
    const std::string whileShown = shown ? view.Text(f2) : "";
    // Must come before the join, which would otherwise wait for a key press stuck behind the box.
    view.HoldMessageBoxes(false);
    user.join();

    ASSERT_TRUE(shown);
    EXPECT_EQ(whileShown, "430");
    EXPECT_EQ(view.Text(f2), "429.975000");
}

TEST_F(FrequencyField, FocusOnABandThenOnVctcxo_EnablesExactlyItsEditorsAndResetsCounters)
{
    ReadRadio();
    for (int band = 0; band < 5; ++band) {
        SCOPED_TRACE("band F" + std::to_string(band + 1));
        // Low for F1, F3 and F5, high for F2 and F4, so each counter is seen to go from 3 back to
        // 0.
        StartRun(band % 2 == 1);
        view.FocusOn(ids::BandFrequency[static_cast<std::size_t>(band)]);
        for (const auto& row : kPowerEditorRows) {
            for (int id : {row.field, row.spin, row.list}) EXPECT_EQ(view.Enabled(id), row.band == band) << id;
        }
        EXPECT_FALSE(view.Enabled(ids::Pot));
        EXPECT_FALSE(view.Enabled(ids::PotSpin));
        EXPECT_EQ(dlg->Live().Snapshot().lowAdjustCount, 0);
        EXPECT_EQ(dlg->Live().Snapshot().highAdjustCount, 0);
    }

    StartRun(true);
    view.FocusOn(ids::VctcxoFrequency);
    for (const auto& row : kPowerEditorRows) {
        for (int id : {row.field, row.spin, row.list}) EXPECT_FALSE(view.Enabled(id)) << id;
    }
    EXPECT_TRUE(view.Enabled(ids::Pot));
    EXPECT_TRUE(view.Enabled(ids::PotSpin));
    EXPECT_EQ(dlg->Live().Snapshot().lowAdjustCount, 0);
    EXPECT_EQ(dlg->Live().Snapshot().highAdjustCount, 0);
}

}  // namespace
}  // namespace trelvik::testing
