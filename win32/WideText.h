#pragma once
// The logic speaks UTF-8; Windows speaks UTF-16. Every text crosses here.

#include <string>
#include <string_view>

namespace trelvik::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's own words for an error code (FormatMessageW), without the
// line break it ends with.
std::wstring SystemErrorText(unsigned long error);

}  // namespace trelvik::win32
