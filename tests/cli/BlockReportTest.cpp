/*
 * Renders one tuning block as a text table and as JSON and checks that both show the same volts,
 * codes and selectors. Both tests start from the same block and compare exact text or whole
 * objects, so a changed column width, rounding or key order fails them.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/BlockReport.h"
#include "model/ParameterImage.h"

namespace trelvik::cli {
namespace {

TuningBlock Block()
{
    // Bytes not set below stay 0, and the rows count on that: code 0 still reads as 1.04 V, not as
    // a blank.
    TuningBlock block{};
    block[ParameterImage::kLowPowerFirst + 1] = 28;     // F2 low: 2.04 V
    block[ParameterImage::kHighPowerFirst + 4] = 255;   // F5 high: 10.11 V, any byte a radio may hold
    block[ParameterImage::kSelectorFirst + 1] = 0xA3;   // F2: low selector 3, high 10
    block[ParameterImage::kPot] = 40;
    return block;
}

TEST(BlockReport, Table_ShowsEachBandsVoltsCodesAndSelectors)
{
    const std::string table = BlockTable(Block());
    EXPECT_NE(table.find("F2      2.04 V  code  28  sel  3      1.04 V  code   0  sel 10\n"), std::string::npos) << table;
    EXPECT_NE(table.find("F5      1.04 V  code   0  sel  0     10.11 V  code 255  sel  0\n"), std::string::npos) << table;
    EXPECT_NE(table.find("pot   40\n"), std::string::npos) << table;
}

TEST(BlockReport, Json_CarriesTheSameNumbers)
{
    const nlohmann::ordered_json json = BlockJson(Block());
    const nlohmann::ordered_json f2 = {{"band", "F2"},
                               {"low", {{"volts", 2.04}, {"code", 28}, {"selector", 3}}},
                               {"high", {{"volts", 1.04}, {"code", 0}, {"selector", 10}}}};
    // Index 1 is F2, as bands count from zero. ordered_json also compares the order of the keys.
    EXPECT_EQ(json["bands"][1], f2) << json.dump();
    EXPECT_EQ(json["bands"][4]["high"]["volts"], 10.11) << json.dump();
    EXPECT_EQ(json["pot"], 40);
    EXPECT_EQ(json["hex"], BlockToHex(Block()));
    // The volts print as the table shows them.
    EXPECT_NE(json.dump().find("\"volts\":2.04,"), std::string::npos) << json.dump();
}

}  // namespace
}  // namespace trelvik::cli
