#include "cli/BlockReport.h"

#include <array>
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

std::string BlockDiff(const TuningBlock& a, const TuningBlock& b)
{
    std::string diff;
    std::array<bool, ParameterImage::kBlockSize> told{};
    const auto cell = [](const PowerCell& c) {
        char text[64];
        std::snprintf(text, sizeof text, "%s V (code %u, sel %u)", FormatPowerVolts(c.code).c_str(), unsigned{c.code},
                      unsigned{c.selector});
        return std::string(text);
    };
    for (std::size_t band = 0; band < kBands; ++band) {
        const std::size_t selector = ParameterImage::kSelectorFirst + band;
        for (const bool high : {false, true}) {
            const std::size_t code = (high ? ParameterImage::kHighPowerFirst : ParameterImage::kLowPowerFirst) + band;
            const PowerCell before = high ? High(a, band) : Low(a, band);
            const PowerCell after = high ? High(b, band) : Low(b, band);
            told[code] = true;
            if (before.code != after.code || before.selector != after.selector) {
                diff += "F" + std::to_string(band + 1) + (high ? " high: " : " low:  ") + cell(before) + " -> " +
                        cell(after) + "\n";
            }
        }
        if (a[selector] == b[selector]) told[selector] = true;
    }
    told[ParameterImage::kPot] = true;
    if (a[ParameterImage::kPot] != b[ParameterImage::kPot]) {
        diff += "pot:     " + std::to_string(a[ParameterImage::kPot]) + " -> " + std::to_string(b[ParameterImage::kPot]) +
                "\n";
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (told[i] || a[i] == b[i]) continue;
        char line[64];
        std::snprintf(line, sizeof line, "byte %zu: 0x%02X -> 0x%02X\n", i, unsigned{a[i]}, unsigned{b[i]});
        diff += line;
    }
    return diff;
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
