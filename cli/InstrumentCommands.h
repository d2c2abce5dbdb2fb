#pragma once
// trelvik-cli's bench instrument commands, beside the radio's:
//   instruments [RESOURCE]... [--probe-serial] [--timeout MS]
//   measure power|frequency --instrument RESOURCE [--profile NAME] [--loss DB] [--carrier MHZ] [--timeout MS]
//           [--count N | --duration S] [--interval MS] [--csv FILE]
//   scpi RESOURCE [--query TEXT]... [--timeout MS]
// both with --json and --demo (the simulated bench).

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "instruments/Scpi.h"

namespace trelvik::cli {

// Exit statuses of the instrument commands, after the radio's (CliRun.h).
enum InstrumentExitStatus : int {
    kInstrumentUnreachable = 11,  // not found, the connection refused, the link lost, or not on this platform
    kInstrumentSilent = 12,       // no answer within the time-out
    kInstrumentFault = 13,        // the instrument's own error, over range, or no stable reading
    kInstrumentMalformed = 14,    // an answer that is no reading
    kProfileError = 15,           // no usable profile: none matches, a broken file, the measurement not in it
    kNoCarrier = 16,              // nothing to measure: below the instrument's floor, or its "no value"
};

// The status of an outcome that is no reading: 12 for no answer, and so on.
int InstrumentStatus(const instruments::InstrumentOutcome& outcome);

// The lines the radio commands' --help gains.
extern const char* const kInstrumentUsage;

// Runs an instrument command and returns its exit status; nothing when the
// arguments name no instrument command (the radio's commands take them).
std::optional<int> RunInstrumentCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace trelvik::cli
