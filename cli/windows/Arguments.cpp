// On Windows the arguments come from the wide command line: argv holds them
// in the ANSI code page, where a file name such as Пётр.trelvik-block is
// lost. The console is told to show UTF-8 too.

#include <windows.h>

#include <shellapi.h>

#include "cli/Arguments.h"

namespace trelvik::cli {

std::vector<std::string> Utf8Arguments(int /*argc*/, char** /*argv*/)
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
        if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        text.resize(text.size() - 1);
        args.push_back(std::move(text));
    }
    ::LocalFree(wide);
    ::SetConsoleOutputCP(CP_UTF8);
    return args;
}

}  // namespace trelvik::cli
