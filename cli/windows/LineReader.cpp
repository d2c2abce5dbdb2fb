// Windows: the console edits a line itself (the cursor keys, F7's list of
// the lines entered before), so the lines are read plainly.

#include "cli/LineReader.h"

#include <io.h>

#include <cstdio>
#include <iostream>

#include "cli/Interrupts.h"

namespace trelvik::cli {
namespace {

class PlainReader : public LineReader {
public:
    Got Read(const std::string& prompt, std::string& line) override
    {
        if (Interactive()) std::cout << prompt << std::flush;
        line.clear();
        const bool got = static_cast<bool>(std::getline(std::cin, line));
        // Ctrl+C ends the console's read with nothing; the handler has
        // taken it by the time the read returns, or does so at once.
        if (Interrupted()) return Got::Interrupted;
        if (!got) {
            std::cin.clear();
            return Got::EndOfInput;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Got::Line;
    }
    void Remember(const std::string&) override {}
    bool Interactive() const override { return ::_isatty(::_fileno(stdin)) != 0; }
};

}  // namespace

std::unique_ptr<LineReader> StandardInputReader()
{
    return std::make_unique<PlainReader>();
}

}  // namespace trelvik::cli
