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
    kInternalError = 1,  // the program itself failed (out of memory, ...); a bug
    kBadUsage = 2,
    kNoDevice = 3,       // no radio port, or it could not be opened; the line was lost
    kRadioSilent = 4,    // a command went unanswered through all its tries
    kRadioRefused = 5,   // the radio refused a command, or answered it with something else
    kVerifyMismatch = 6, // write --verify: the radio holds another block than was written
    kBadFile = 7,        // the block file to write cannot be read or is not a valid block file
    kCannotSave = 8,     // the backup or the -o file could not be written (write: nothing was written)
    kInUse = 9,          // another Trelvik window or command is using the radio
    kStillInTuningMode = 10,  // read or write did its work, but the radio did not confirm leaving tuning mode
    kNotRecorded = 17,   // the radio's ledger cannot record, and the bench (mode production) refuses then; records: it cannot be read
    kGuardRefused = 18,  // records restore of another radio's block without --force; a tune with an instrument past its calibration date (production)
    kServerUnreachable = 23,  // records sync/list --server: the line's server cannot be reached, was lost or failed; the records wait
    kServerRefused = 24,      // records sync/list --server: the server refused the login, or holds a newer schema
    // Interrupted: 129 SIGHUP, 130 SIGINT or Ctrl+C, 143 SIGTERM, Ctrl+Break or
    // the console closing (see Interrupts.h).
};

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progressOnTerminal);

}  // namespace trelvik::cli
