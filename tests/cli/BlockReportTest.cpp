#include <gtest/gtest.h>

#include <string>

#include "cli/BlockReport.h"
#include "model/ParameterImage.h"

namespace trelvik::cli {
namespace {

TuningBlock Block()
{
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

TEST(BlockReport, Json_CarriesTheSameNumbersAndEscapesTexts)
{
    const std::string json = BlockJson(Block());
    EXPECT_NE(json.find("{\"band\": \"F2\", \"low\": {\"volts\": 2.04, \"code\": 28, \"selector\": 3}, "
                        "\"high\": {\"volts\": 1.04, \"code\": 0, \"selector\": 10}}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"pot\": 40}"), std::string::npos) << json;
    EXPECT_EQ(JsonString("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\u0001\"");
}

}  // namespace
}  // namespace trelvik::cli
