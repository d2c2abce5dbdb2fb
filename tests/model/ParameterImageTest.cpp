/*
 * Pins how stored power codes become volts, how a selector byte splits into two indexes, and how
 * the parameter image treats its block and out-of-range indexes. The voltage tests tie the printed
 * text and the reported number to each other, so a display and a report cannot disagree. The image
 * tests fill or probe every byte, so a stray write shows.
 */
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

#include "model/ParameterImage.h"

namespace trelvik {
namespace {

TEST(PowerCodeToVolts, Codes_ShowAsFieldsPrintThem)
{
    // Volts are code * 0.0355556 + 1.04, rounded to two decimals for show: code 100 gives 4.59556
    // and prints as 4.60.
    struct Row {
        std::uint8_t code;
        const char* shown;
    };
    const Row rows[] = {
        {0, "1.04"},  {1, "1.08"},   {28, "2.04"},  {63, "3.28"},
        {100, "4.60"}, {128, "5.59"}, {255, "10.11"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FormatPowerVolts(row.code), row.shown) << "code " << int{row.code};
    }
    // The conversion itself is not rounded: code 63 stays at about 3.2800028, although it prints
    // as 3.28.
    EXPECT_DOUBLE_EQ(PowerCodeToVolts(63), 63 * 0.0355556 + 1.04);
}

// A report's number is the field's text, with no binary noise after it: its
// shortest form is the shown text less trailing zeros (1.79, not 1.79000000001).
TEST(PowerVoltage, ShownNumber_IsTheFieldsTextForEveryCode)
{
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<std::uint8_t>(code);
        char text[32];
        // to_chars picks the shortest digits that read back as the same double and writes no
        // terminating zero, hence the end pointer.
        const auto end = std::to_chars(text, text + sizeof text, ShownPowerVolts(c)).ptr;
        std::string shown = FormatPowerVolts(c);
        while (shown.back() == '0') shown.pop_back();
        // Code 27 prints as "2.00"; with the zeros gone the dot is left over, while to_chars
        // writes just "2".
        if (shown.back() == '.') shown.pop_back();
        EXPECT_EQ(std::string(text, end), shown) << "code " << code;
    }
}

TEST(SelectorSplit, SelectorByte_GivesLowAndHighIndexes)
{
    struct Row {
        std::uint8_t selector;
        std::uint8_t low;
        std::uint8_t high;
    };
    // The low four bits are the low index and the high four the high one: 0xA3 gives 3 and 10.
    const Row rows[] = {{0xA3, 3, 10}, {0x0F, 15, 0}, {0xF0, 0, 15}, {0x00, 0, 0}};
    for (const auto& row : rows) {
        EXPECT_EQ(LowSelector(row.selector), row.low) << "selector " << int{row.selector};
        EXPECT_EQ(HighSelector(row.selector), row.high) << "selector " << int{row.selector};
    }
}

TEST(ParameterImage, NewImage_IsAllZero)
{
    const ParameterImage image;
    for (std::size_t i = 0; i < ParameterImage::kSize; ++i) EXPECT_EQ(image.Get(i), 0) << "byte " << i;
}

TEST(ParameterImage, SetBlock_ReplacesBytes0To27Only)
{
    ParameterImage image;
    // 0xEE differs from every block value (1 to 28), so a byte past 27 that SetBlock touched would
    // show.
    for (std::size_t i = 0; i < ParameterImage::kSize; ++i) image.Set(i, 0xEE);
    std::array<std::uint8_t, ParameterImage::kBlockSize> block{};
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i + 1);
    image.SetBlock(block);
    EXPECT_EQ(image.Block(), block);
    for (std::size_t i = 0; i < ParameterImage::kSize; ++i) {
        EXPECT_EQ(image.Get(i), i < 28 ? i + 1 : 0xEE) << "byte " << i;
    }
}

TEST(ParameterImage, IndexOutsideImage_ReadsZeroAndWritesNothing)
{
    ParameterImage image;
    // kSize is the first index past the end. The write must be dropped, not clamped or wrapped
    // onto a real byte, which the last loop checks.
    image.Set(ParameterImage::kSize, 0x55);
    image.Set(1000, 0x55);
    EXPECT_EQ(image.Get(ParameterImage::kSize), 0);
    for (std::size_t i = 0; i < ParameterImage::kSize; ++i) EXPECT_EQ(image.Get(i), 0) << "byte " << i;
}

}  // namespace
}  // namespace trelvik
