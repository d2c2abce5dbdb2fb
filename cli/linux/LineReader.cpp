// Linux: the console's line editor over termios, on a terminal; a plain
// reader of lines from a pipe or a file. Either waits for input in short
// slices, so that a signal taken by the signal thread (SIGTERM, SIGHUP)
// ends the read as well.
//
// While a line is edited the terminal is raw (no echo, no line discipline,
// no signals: Ctrl+C comes as a byte and ends the console); between reads
// it is as it was, so that Ctrl+C during a query is SIGINT, which stops the
// query.

#include "cli/LineReader.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <deque>
#include <string>

#include "cli/Interrupts.h"

namespace trelvik::cli {
namespace {

// The longest a poll waits before the interruption is checked again.
constexpr int kSliceMs = 100;
// In bytes; input beyond this is dropped without ending the line.
constexpr std::size_t kMaxLine = 64 * 1024;
constexpr std::size_t kMaxHistory = 1000;

// None means time ran out or an interruption came; End means the input ended or failed.
enum class Byte { Got, None, End };

// One byte from standard input, waiting at most `waitMs` (-1: until one
// comes, an interruption or the end).
Byte ReadByte(unsigned char& byte, int waitMs)
{
    // Counts slices, not clock time: a wait of 50 polls once for 50 ms and returns None, while -1
    // polls in slices of 100 without a limit.
    int waited = 0;
    for (;;) {
        if (Interrupted()) return Byte::None;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int slice = waitMs < 0 ? kSliceMs : std::min(kSliceMs, waitMs - waited);
        const int ready = ::poll(&p, 1, slice);
        if (ready < 0 && errno != EINTR) return Byte::End;
        if (ready > 0) {
            // A closed pipe also makes poll report ready; the read then returns 0, which is the
            // end.
            const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
            if (n == 1) return Byte::Got;
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return Byte::End;
        }
        waited += slice;
        if (waitMs >= 0 && waited >= waitMs) return Byte::None;
    }
}

// Goes past the output streams to the descriptor, so callers flush those first. A partial write is
// continued, and a failed one drops the rest.
void WriteOut(const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// In UTF-8 the bytes after a character's first have the form 10xxxxxx: in C3 A9 the second is one,
// the first is not.
bool Continuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters (not bytes) in text[from, to): what the cursor moves over.
std::size_t Columns(const std::string& text, std::size_t from, std::size_t to)
{
    std::size_t columns = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (!Continuation(text[i])) ++columns;
    }
    return columns;
}

class Reader : public LineReader {
public:
    // Both ends must be terminals; with output sent to a file, the plain reader keeps escape
    // sequences out of it.
    Reader() : terminal_(::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) {}

    bool Interactive() const override { return terminal_; }

    void Remember(const std::string& line) override
    {
        // A line equal to the one before it is not stored twice, and beyond the limit the oldest
        // goes.
        if (line.empty() || (!history_.empty() && history_.back() == line)) return;
        history_.push_back(line);
        if (history_.size() > kMaxHistory) history_.pop_front();
    }

    // Sets raw mode for this one read; the local Restore object puts the saved settings back on
    // every return.
    Got Read(const std::string& prompt, std::string& line) override
    {
        line.clear();
        if (!terminal_) return ReadPlain(line);
        termios saved{};
        if (::tcgetattr(STDIN_FILENO, &saved) != 0) return ReadPlain(line);
        termios raw = saved;
        // Without ICANON bytes arrive as typed, without ISIG Ctrl+C is byte 3, and without ICRNL
        // Enter arrives as '\r', which Edit accepts beside '\n'.
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
        struct Restore {
            const termios& saved;
            ~Restore() { ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved); }
        } restore{saved};
        return Edit(prompt, line);
    }

private:
    Got ReadPlain(std::string& line)
    {
        for (;;) {
            unsigned char byte = 0;
            const Byte got = ReadByte(byte, -1);
            if (got == Byte::None) return Got::Interrupted;
            // A last line without a newline is still delivered; the next call reports the end.
            if (got == Byte::End) return line.empty() ? Got::EndOfInput : Got::Line;
            if (byte == '\n') {
                // Drops the '\r' of a CRLF ending.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return Got::Line;
            }
            if (line.size() < kMaxLine) line += static_cast<char>(byte);
        }
    }

    // Rewrites the whole line, clears what a longer one left behind, then steps back to the
    // cursor. With "abc" and the cursor at 1 it moves back 2.
    void Redraw(const std::string& prompt, const std::string& line, std::size_t cursor)
    {
        std::string screen = "\r" + prompt + line + "\x1b[K";
        const std::size_t back = Columns(line, cursor, line.size());
        // Skipped for 0, which terminals take as 1.
        if (back > 0) screen += "\x1b[" + std::to_string(back) + "D";
        WriteOut(screen);
    }

    // The key after ESC: a CSI or SS3 sequence; 0 for one not known.
    enum Key { None, Up, Down, Left, Right, Home, End, Delete };
    // Each further byte has 50 ms to come, so a lone Escape key gives None and does not hold up
    // the editor.
    Key Escape()
    {
        unsigned char byte = 0;
        if (ReadByte(byte, 50) != Byte::Got) return None;
        if (byte == 'O') {
            if (ReadByte(byte, 50) != Byte::Got) return None;
            return Final(byte, "");
        }
        if (byte != '[') return None;
        std::string parameters;
        for (;;) {
            if (ReadByte(byte, 50) != Byte::Got) return None;
            // A byte in this range ends the sequence: ESC [ 3 ~ reaches Final as '~' with "3",
            // which is Delete.
            if (byte >= 0x40 && byte <= 0x7E) return Final(byte, parameters);
            // Gives up on an overlong sequence, so its remaining bytes are read as ordinary keys.
            if (parameters.size() > 16) return None;
            parameters += static_cast<char>(byte);
        }
    }
    // Parameters matter only for '~'; ESC [ 1 ; 5 C is therefore still Right.
    static Key Final(unsigned char byte, const std::string& parameters)
    {
        switch (byte) {
        case 'A': return Up;
        case 'B': return Down;
        case 'C': return Right;
        case 'D': return Left;
        case 'H': return Home;
        case 'F': return End;
        case '~':
            if (parameters == "1" || parameters == "7") return Home;
            if (parameters == "4" || parameters == "8") return End;
            if (parameters == "3") return Delete;
            return None;
        default: return None;
        }
    }

    // Edits `line` in place until Enter, Ctrl+C, the end or an interruption. The cursor is a byte
    // offset that the movement keys keep at the start of a character.
    Got Edit(const std::string& prompt, std::string& line)
    {
        std::size_t cursor = 0;
        std::size_t recalled = history_.size();  // history_.size(): the line being typed
        std::string draft;
        WriteOut(prompt);
        const auto left = [&] {
            while (cursor > 0) {
                --cursor;
                if (!Continuation(line[cursor])) break;
            }
        };
        const auto right = [&] {
            if (cursor < line.size()) ++cursor;
            while (cursor < line.size() && Continuation(line[cursor])) ++cursor;
        };
        const auto recall = [&](std::size_t index) {
            // The typed line is saved on leaving it. With two entries, Up goes from 2 to 1 and
            // saves the draft, and Down returns to 2 and restores it. Changes to a recalled line
            // are lost on moving on, as history_ is not altered.
            if (recalled == history_.size()) draft = line;
            recalled = index;
            line = recalled == history_.size() ? draft : history_[recalled];
            cursor = line.size();
        };
        for (;;) {
            unsigned char byte = 0;
            const Byte got = ReadByte(byte, -1);
            if (got == Byte::None) {
                WriteOut("\r\n");
                return Got::Interrupted;
            }
            if (got == Byte::End) {
                WriteOut("\r\n");
                return line.empty() ? Got::EndOfInput : Got::Line;
            }
            Key key = None;
            switch (byte) {
            case '\r':
            case '\n': WriteOut("\r\n"); return Got::Line;
            case 0x03:  // Ctrl+C
                WriteOut("^C\r\n");
                // Text typed before Ctrl+C is discarded, not returned.
                line.clear();
                return Got::Interrupted;
            case 0x04:  // Ctrl+D: the end on an empty line, else Delete
                if (line.empty()) {
                    WriteOut("\r\n");
                    return Got::EndOfInput;
                }
                // Handled with the Delete key in the second switch.
                key = Delete;
                break;
            case 0x1b: key = Escape(); break;
            case 0x01: key = Home; break;
            case 0x05: key = End; break;
            case 0x02: key = Left; break;
            case 0x06: key = Right; break;
            case 0x10: key = Up; break;
            case 0x0e: key = Down; break;
            case 0x7f:
            case 0x08:  // Backspace
                if (cursor > 0) {
                    // left() moves to the start of the character, so all its bytes are erased
                    // together.
                    const std::size_t end = cursor;
                    left();
                    line.erase(cursor, end - cursor);
                }
                break;
            case 0x0b: line.erase(cursor); break;  // Ctrl+K
            case 0x15:                             // Ctrl+U
                line.erase(0, cursor);
                cursor = 0;
                break;
            case 0x17: {  // Ctrl+W: the word before the cursor
                // Skips blanks, then the word: in "VOLT 5 " with the cursor at 7, start goes to 6
                // and then 5, which leaves "VOLT ".
                std::size_t start = cursor;
                while (start > 0 && line[start - 1] == ' ') --start;
                while (start > 0 && line[start - 1] != ' ') --start;
                line.erase(start, cursor - start);
                cursor = start;
                break;
            }
            default:
                // Other control characters are not taken into the line.
                if (byte >= 0x20 && line.size() < kMaxLine) {
                    // A multi-byte character arrives one byte at a time, each inserted behind the
                    // last.
                    line.insert(cursor, 1, static_cast<char>(byte));
                    ++cursor;
                }
                break;
            }
            switch (key) {
            case Up:
                if (recalled > 0) recall(recalled - 1);
                break;
            case Down:
                if (recalled < history_.size()) recall(recalled + 1);
                break;
            case Left: left(); break;
            case Right: right(); break;
            case Home: cursor = 0; break;
            case End: cursor = line.size(); break;
            case Delete:
                if (cursor < line.size()) {
                    // Takes the continuation bytes too, so no partial character is left.
                    std::size_t end = cursor + 1;
                    while (end < line.size() && Continuation(line[end])) ++end;
                    line.erase(cursor, end - cursor);
                }
                break;
            case None: break;
            }
            Redraw(prompt, line, cursor);
        }
    }

    bool terminal_;
    std::deque<std::string> history_;
};

}  // namespace

// Each call makes a reader with an empty history, so one must be kept for the whole session.
std::unique_ptr<LineReader> StandardInputReader()
{
    return std::make_unique<Reader>();
}

}  // namespace trelvik::cli
