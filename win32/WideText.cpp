/*
 * Converts text between UTF-8 and UTF-16 in two passes, one to measure and one to fill, and turns
 * system error codes into text.
 */
#include "win32/WideText.h"

#include <windows.h>

namespace trelvik::win32 {

std::wstring Widen(std::string_view utf8)
{
    // A length of zero makes the API fail, so empty text returns early.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // Without a buffer this only counts: the two bytes of "é" give 1. The explicit length keeps a
    // terminator out of the count.
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
    return wide;
}

std::string Narrow(std::wstring_view utf16)
{
    if (utf16.empty()) return {};
    const int size = static_cast<int>(utf16.size());
    // Counts bytes here: the single unit of "€" gives 3.
    const int count = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, narrow.data(), count, nullptr, nullptr);
    return narrow;
}

std::wstring SystemErrorText(unsigned long error)
{
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and stores its address through the cast pointer; inserts
    // such as %1 stay unexpanded, as no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer != nullptr) {
        text.assign(buffer, length);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    } else {
        // A code without a system message still yields text, with the number in decimal.
        text = L"Error " + std::to_wstring(error);
    }
    // The text is already copied, and the buffer is the caller's to free.
    if (buffer != nullptr) LocalFree(buffer);
    return text;
}

}  // namespace trelvik::win32
