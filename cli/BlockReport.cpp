#include "cli/BlockReport.h"

#include <cstdio>

#include "model/ParameterImage.h"

namespace trelvik::cli {
namespace {

struct PowerCell {
    std::uint8_t code;
    std::uint8_t selector;
};

PowerCell Low(const TuningBlock& block, std::size_t band)
{
    return {block[ParameterImage::kLowPowerFirst + band], LowSelector(block[ParameterImage::kSelectorFirst + band])};
}

PowerCell High(const TuningBlock& block, std::size_t band)
{
    return {block[ParameterImage::kHighPowerFirst + band], HighSelector(block[ParameterImage::kSelectorFirst + band])};
}

std::string CellText(const PowerCell& cell)
{
    char text[64];
    std::snprintf(text, sizeof text, "%6s V  code %3u  sel %2u", FormatPowerVolts(cell.code).c_str(),
                  unsigned{cell.code}, unsigned{cell.selector});
    return text;
}

nlohmann::ordered_json CellJson(const PowerCell& cell)
{
    return {{"volts", ShownPowerVolts(cell.code)}, {"code", cell.code}, {"selector", cell.selector}};
}

constexpr std::size_t kBands = 5;

}  // namespace

std::string BlockTable(const TuningBlock& block)
{
    std::string table = "band  low power                     high power\n";
    for (std::size_t band = 0; band < kBands; ++band) {
        table += "F" + std::to_string(band + 1) + "    " + CellText(Low(block, band)) + "    " +
                 CellText(High(block, band)) + "\n";
    }
    table += "pot   " + std::to_string(block[ParameterImage::kPot]) + "\n";
    return table;
}

nlohmann::ordered_json BlockJson(const TuningBlock& block)
{
    nlohmann::ordered_json bands = nlohmann::ordered_json::array();
    for (std::size_t band = 0; band < kBands; ++band) {
        bands.push_back({{"band", "F" + std::to_string(band + 1)},
                         {"low", CellJson(Low(block, band))},
                         {"high", CellJson(High(block, band))}});
    }
    return {{"hex", BlockToHex(block)}, {"bands", bands}, {"pot", block[ParameterImage::kPot]}};
}

}  // namespace trelvik::cli
