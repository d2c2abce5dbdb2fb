#pragma once
// How trelvik-cli shows a tuning block: as hex, as a table per band, and as
// JSON for scripts.

#include <nlohmann/json.hpp>

#include <string>

#include "model/BlockFile.h"

namespace trelvik::cli {

// Per band F1..F5: low and high power in volts, with their codes and
// selector indexes; then the pot.
std::string BlockTable(const TuningBlock& block);

// {"hex": "...", "bands": [{"band": "F1", "low": {"volts": 2.04, "code": 28, "selector": 3},
// "high": {...}}, ...], "pot": n}
nlohmann::ordered_json BlockJson(const TuningBlock& block);

// What differs between two blocks, a line each: every power setting (band
// and level) whose code or selector differs, with its volts and codes; the
// pot; then any other byte. Empty when they are the same.
std::string BlockDiff(const TuningBlock& a, const TuningBlock& b);

}  // namespace trelvik::cli
