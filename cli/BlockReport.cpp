/*
 * Turns one tuning block into the JSON object scripts read: its hex, a low and a high power cell
 * for each band in band order, and the value at kPot.
 */
#include "cli/BlockReport.h"

#include "model/ParameterImage.h"

namespace trelvik::cli {
namespace {

using records::HighCell;
using records::LowCell;
using records::PowerCell;

nlohmann::ordered_json CellJson(const PowerCell& cell)
{
    return {{"volts", ShownPowerVolts(cell.code)}, {"code", cell.code}, {"selector", cell.selector}};
}

}  // namespace

nlohmann::ordered_json BlockJson(const TuningBlock& block)
{
    nlohmann::ordered_json bands = nlohmann::ordered_json::array();
    for (std::size_t band = 0; band < records::kBlockBands; ++band) {
        // The block counts its bands from 0, the names count from 1: index 0 is shown as F1.
        bands.push_back({{"band", "F" + std::to_string(band + 1)},
                         {"low", CellJson(LowCell(block, band))},
                         {"high", CellJson(HighCell(block, band))}});
    }
    return {{"hex", BlockToHex(block)}, {"bands", bands}, {"pot", block[ParameterImage::kPot]}};
}

}  // namespace trelvik::cli
