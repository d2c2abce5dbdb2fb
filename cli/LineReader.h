#pragma once
// The SCPI console's input: a line at a time from standard input. On a
// terminal on Linux, a small line editor of the tool's own over termios
// (cli/linux/LineReader.cpp): the cursor keys, Home and End, Backspace and
// Delete, Ctrl+A/E/K/U/W, and the lines entered before under Up and Down.
// Elsewhere (a pipe, a file; Windows' console, which edits a line itself and
// keeps its own history) lines are read plainly.

#include <memory>
#include <string>

namespace trelvik::cli {

class LineReader {
public:
    enum class Got {
        Line,         // `line` holds what was entered, without its line end
        EndOfInput,   // Ctrl+D on an empty line, or the end of a pipe or file
        Interrupted,  // Ctrl+C at the prompt, or an interruption (Interrupted() says which)
    };
    virtual ~LineReader() = default;
    // Shows `prompt` (on a terminal) and reads one line.
    virtual Got Read(const std::string& prompt, std::string& line) = 0;
    // Adds a line entered to the history that Up recalls.
    virtual void Remember(const std::string& line) = 0;
    // Whether lines are edited on a terminal (a prompt is shown).
    virtual bool Interactive() const = 0;
};

// The platform's reader over standard input.
std::unique_ptr<LineReader> StandardInputReader();

}  // namespace trelvik::cli
