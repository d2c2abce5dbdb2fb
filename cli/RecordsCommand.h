#pragma once
// trelvik-cli records: the radio's ledger read back: list, show, diff,
// export and check. (records restore writes to a radio and runs with the
// radio's commands in CliRun.cpp.)

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/Ledger.h"

namespace trelvik::cli {

// The exit status, or nothing when the command is not one of these.
std::optional<int> RunRecordsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// A record as JSON: id, serial, kind, started, ended (null while open),
// outcome, ..., block_before, block_after; `whole` adds the tuning profile
// and the tune's detail.
nlohmann::ordered_json RecordJson(const records::Record& record, bool whole);

}  // namespace trelvik::cli
