// Windows test programs write their output in binary mode: the runtime's
// text mode would end every line with "\r\n", and CTest reads the test list
// of --gtest_list_tests line by line, carriage returns included.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace {

const int binaryConsole = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return 0;
}();

}  // namespace
