#pragma once
// How trelvik-cli shows a tuning block: as hex, as a table per band, and as
// JSON for scripts.

#include <nlohmann/json.hpp>

#include <string>

#include "model/BlockFile.h"
#include "records/BlockText.h"

namespace trelvik::cli {

// The table per band and what differs between two blocks: the ledger's
// texts (records/BlockText.h), the same in the window's History.
using records::BlockDiff;
using records::BlockTable;

// {"hex": "...", "bands": [{"band": "F1", "low": {"volts": 2.04, "code": 28, "selector": 3},
// "high": {...}}, ...], "pot": n}
nlohmann::ordered_json BlockJson(const TuningBlock& block);

}  // namespace trelvik::cli
