// trelvik-cli: the radio's jobs from a terminal or a script, through the same
// session and jobs as the window. See `trelvik-cli --help` and trelvik-cli(1).

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/CliRun.h"
#include "cli/Interrupts.h"

int main(int argc, char** argv)
{
    // Before any thread starts: every thread inherits the blocked signals.
    trelvik::cli::TakeInterrupts();
    const std::vector<std::string> args = trelvik::cli::Utf8Arguments(argc, argv);
    const int status = trelvik::cli::Run(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
    // A closing Windows console waits for this before it ends the program.
    trelvik::cli::InterruptHandled();
    return status;
}
