#pragma once
// trelvik-cli scpi RESOURCE: a SCPI console on one instrument, or, with
// --query, the replies to the queries given for a script.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace trelvik::cli {

struct ScpiRequest {
    std::string resource;
    std::chrono::milliseconds timeout{2000};  // each exchange's, and the connection's
    std::vector<std::string> queries;         // --query: none opens the console
    bool json = false;
};

extern const char* const kScpiHelp;

// The console's or the queries' exit status: 0, or the instrument statuses
// of InstrumentCommands.h for the same faults; the interruption's status
// when one ended the queries (the console ends with 0 on Ctrl+C at its prompt).
int RunScpi(const ScpiRequest& request, std::ostream& out, std::ostream& err);

}  // namespace trelvik::cli
