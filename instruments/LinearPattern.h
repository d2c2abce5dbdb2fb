#pragma once
// A regular expression matcher whose work is linear in the text: the
// pattern becomes a Thompson NFA and every position of the text advances
// all of its states at once (a Pike VM without captures), so no pattern can
// make it backtrack. It takes the subset profiles need and refuses the rest
// by name: literals, `.`, classes `[...]` with ranges and negation, the
// escapes \d \D \s \S \w \W and escaped punctuation, `* + ?` (a trailing `?`
// for laziness is taken and changes nothing), `{n}` `{n,}` `{n,m}` up to
// 100, alternation, groups `(...)` and `(?:...)`, `^` and `$`. Matching
// ignores the case of ASCII letters. Portable: the Windows identify
// patterns use it, and the tests run it on every platform.

#include <bitset>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::instruments {

class LinearPattern {
public:
    // Empty with `error` set when the pattern is outside the subset or malformed.
    static std::optional<LinearPattern> Compile(std::string_view pattern, std::string& error);
    // Whether the pattern matches anywhere in `text` (all of it is searched).
    bool Search(std::string_view text) const;

    struct Instruction {
        enum Op { Byte, Split, Jump, Begin, End, Match } op = Match;
        std::bitset<256> bytes;  // Byte: the bytes it takes
        int x = 0;               // Split, Jump: the next instruction
        int y = 0;               // Split: the other one
    };

private:
    std::vector<Instruction> program_;
};

}  // namespace trelvik::instruments
