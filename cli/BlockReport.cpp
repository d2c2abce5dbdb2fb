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

std::string CellJson(const PowerCell& cell)
{
    return "{\"volts\": " + FormatPowerVolts(cell.code) + ", \"code\": " + std::to_string(cell.code) +
           ", \"selector\": " + std::to_string(cell.selector) + "}";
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

std::string BlockJson(const TuningBlock& block)
{
    std::string json = "{\"hex\": " + JsonString(BlockToHex(block)) + ", \"bands\": [";
    for (std::size_t band = 0; band < kBands; ++band) {
        if (band != 0) json += ", ";
        json += "{\"band\": \"F" + std::to_string(band + 1) + "\", \"low\": " + CellJson(Low(block, band)) +
                ", \"high\": " + CellJson(High(block, band)) + "}";
    }
    json += "], \"pot\": " + std::to_string(block[ParameterImage::kPot]) + "}";
    return json;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", u);
                out += esc;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

}  // namespace trelvik::cli
