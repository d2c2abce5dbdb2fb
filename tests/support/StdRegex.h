#pragma once
// ContainsRegex with ECMAScript syntax on every platform: GoogleTest's own
// regular expressions on Windows know no classes, ranges or counts.

#include <gmock/gmock.h>

#include <regex>
#include <string>

namespace trelvik::testing {

MATCHER_P(ContainsStdRegex, pattern, std::string("contains regular expression \"") + pattern + "\"")
{
    return std::regex_search(std::string(arg), std::regex(pattern));
}

}  // namespace trelvik::testing
