#pragma once
// How trelvik-cli shows a tuning block: as hex, as a table per band, and as
// JSON for scripts.

#include <string>

#include "model/BlockFile.h"

namespace trelvik::cli {

// Per band F1..F5: low and high power in volts, with their codes and
// selector indexes; then the pot.
std::string BlockTable(const TuningBlock& block);

// {"hex": "...", "bands": [{"band": "F1", "low": {...}, "high": {...}}, ...], "pot": n}
std::string BlockJson(const TuningBlock& block);

// A JSON string literal (quotes included) for any UTF-8 or byte text.
std::string JsonString(const std::string& text);

}  // namespace trelvik::cli
