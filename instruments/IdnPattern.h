#pragma once
// A profile's identify.pattern: a case-insensitive regular expression
// searched in an instrument's *IDN? reply. Every platform's matcher bounds
// its work by the length of the text and the pattern (no backtracking), and
// only the first kIdnMatchedBytes of a reply are searched, so no reply and
// no pattern can hang or crash the tool. Linux matches with RE2; Windows
// with the linear-time matcher of LinearPattern.h, whose subset a profile
// meant for both keeps to (docs/instruments.md).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace trelvik::instruments {

// The part of a reply a pattern is searched in; `$` matches at its end.
inline constexpr std::size_t kIdnMatchedBytes = 4096;
// Longer patterns are refused: a pattern names a model, it is not a program.
inline constexpr std::size_t kMaxIdnPatternBytes = 1024;

class IdnPattern {
public:
    virtual ~IdnPattern() = default;
    // Null with `error` set ("unbalanced parenthesis", ...) when the
    // platform's matcher refuses the pattern.
    static std::unique_ptr<IdnPattern> Compile(std::string_view pattern, std::string& error);
    // Whether the pattern occurs anywhere in the first kIdnMatchedBytes of `text`.
    virtual bool SearchIn(std::string_view text) const = 0;
};

}  // namespace trelvik::instruments
