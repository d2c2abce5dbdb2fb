#pragma once
// The field texts are read as the C library reads numbers: the longest
// leading part that forms a number counts, the rest is ignored, and a text
// without a number reads as 0. Always in the "C" locale, whatever the
// desktop's: a decimal comma would otherwise turn 429.975 into 429.

#include <cstdint>
#include <string>

namespace trelvik {

double TextToDouble(const std::string& text);
// Optional sign and leading decimal digits; saturates instead of overflowing.
long TextToInteger(const std::string& text);
// printf-style formatting of one double in the "C" locale ("%.2f", "%3.6f").
std::string FormatDouble(const char* format, double value);

}  // namespace trelvik
