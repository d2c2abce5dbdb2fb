#pragma once
// The command line's whole logic, apart from main(): parses the arguments,
// runs one command against the radio, prints its outcome and returns the
// exit status.

#include <ostream>
#include <string>
#include <vector>

namespace trelvik::cli {

// Exit statuses, as trelvik-cli(1) documents them.
enum ExitStatus : int {
    kSuccess = 0,
    kBadUsage = 2,
    kNoDevice = 3,       // no radio port, or it could not be opened; the line was lost
    kRadioSilent = 4,    // a command went unanswered through all its tries
    kRadioRefused = 5,   // the radio refused a command, or answered it with something else
    kVerifyMismatch = 6, // write --verify: the radio holds another block than was written
    kBadFile = 7,        // the block file to write cannot be read or is not a valid block file
    kCannotSave = 8,     // the backup or the -o file could not be written
    kInUse = 9,          // another Trelvik window or command is using the radio
};

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progressOnTerminal);

}  // namespace trelvik::cli
