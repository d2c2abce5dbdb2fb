#pragma once
// trelvik-cli autotune: every power setting and the reference oscillator
// aligned with the bench's instruments, progress on the terminal, the report
// beside the backups (and on standard output with --json).

#include <ostream>
#include <string>
#include <vector>

namespace trelvik::cli {

// Exit statuses of autotune beyond the common ones (trelvik-cli(1)).
enum AutotuneStatus : int {
    kAutotuneNotInTolerance = 20,   // the tune ran; some setting ended out of tolerance, or cannot reach its target
    kAutotuneInstrumentFault = 21,  // an instrument could not be opened, identified, set up or read, or cannot take the power
    kAutotuneRadioFault = 22,       // the radio failed a command mid-tune (the transmitter was switched off)
};

// Whether the command in `args` is autotune (whatever options come first).
bool IsAutotuneCommand(const std::vector<std::string>& args);

int RunAutotune(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progressOnTerminal);

}  // namespace trelvik::cli
