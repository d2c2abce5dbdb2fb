// trelvik-cli: the radio's jobs from a terminal or a script, through the same
// session and jobs as the window. See `trelvik-cli --help` and trelvik-cli(1).

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/BlockReport.h"
#include "cli/CliRun.h"

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return trelvik::cli::Run(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
