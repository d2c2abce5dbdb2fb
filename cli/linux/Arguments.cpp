// On Linux the arguments are the bytes the caller passed, UTF-8 in any
// UTF-8 locale and passed through unchanged in any other.

#include "cli/Arguments.h"

namespace trelvik::cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace trelvik::cli
