// trelvik-cli: the radio's jobs from a terminal or a script, through the same
// session and jobs as the window. See `trelvik-cli --help` and trelvik-cli(1).

#include <unistd.h>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/BlockReport.h"
#include "cli/CliRun.h"
#include "cli/Interrupts.h"

namespace {

#ifdef _WIN32
// The arguments as UTF-8, from the wide command line: argv holds them in the
// ANSI code page, where a file name such as Пётр.trelvik-block is lost. The
// console is told to show UTF-8 too.
std::vector<std::string> Utf8Arguments()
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
#endif

}  // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
{
    // Before any thread starts: every thread inherits the blocked signals.
    trelvik::cli::TakeInterrupts();
#ifdef _WIN32
    const std::vector<std::string> args = Utf8Arguments();
#else
    const std::vector<std::string> args(argv + 1, argv + argc);
#endif
    const int status = trelvik::cli::Run(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
    // A closing Windows console waits for this before it ends the program.
    trelvik::cli::InterruptHandled();
    return status;
}
