#pragma once
// The command line's arguments as UTF-8, after the program's name, each
// platform its own way (cli/linux/Arguments.cpp, cli/windows/Arguments.cpp).

#include <string>
#include <vector>

namespace trelvik::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace trelvik::cli
