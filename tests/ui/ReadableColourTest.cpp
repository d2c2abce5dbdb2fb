// The status line's colour rule that both views use: blue where blue reads,
// else the nearest colour towards black or white that does.

#include "ui/ReadableColour.h"

#include <gtest/gtest.h>

namespace trelvik {
namespace {

const Rgb kBlue{0, 0, 1};

TEST(ReadableColour, BlueOnTheUsualLightFace_StaysBlue)
{
    const Rgb face{0xF0 / 255.0, 0xF0 / 255.0, 0xF0 / 255.0};
    const Rgb shown = ReadableOn(kBlue, face);
    EXPECT_DOUBLE_EQ(shown.r, 0);
    EXPECT_DOUBLE_EQ(shown.g, 0);
    EXPECT_DOUBLE_EQ(shown.b, 1);
}

TEST(ReadableColour, DarkOrBlueBackgrounds_GetTheNearestReadableColour)
{
    struct Case {
        const char* name;
        Rgb background;
    };
    for (const Case& c : {Case{"black", {0, 0, 0}}, Case{"navy", {0, 0, 0.5}}, Case{"dark grey", {0.2, 0.2, 0.2}},
                          Case{"blue itself", {0, 0, 1}}}) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(Contrast(kBlue, c.background), kReadableContrast);
        const Rgb shown = ReadableOn(kBlue, c.background);
        EXPECT_GE(Contrast(shown, c.background), kReadableContrast);
        // On the way to white (these backgrounds are dark): red and green
        // rise together, and no further than needed.
        EXPECT_GT(shown.r, 0);
        EXPECT_DOUBLE_EQ(shown.r, shown.g);
        const Rgb lessFar{shown.r - 1.0 / 64, shown.g - 1.0 / 64, 1};
        EXPECT_LT(Contrast(lessFar, c.background), kReadableContrast);
    }
}

TEST(ReadableColour, ContrastRatio_RunsFromOneToTwentyOne)
{
    EXPECT_DOUBLE_EQ(Contrast({0, 0, 0}, {1, 1, 1}), 21.0);
    EXPECT_DOUBLE_EQ(Contrast({1, 1, 1}, {0, 0, 0}), 21.0);
    EXPECT_DOUBLE_EQ(Contrast(kBlue, kBlue), 1.0);
}

}  // namespace
}  // namespace trelvik
