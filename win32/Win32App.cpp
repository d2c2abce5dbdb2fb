#include "win32/Win32App.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "model/ParameterImage.h"
#include "shell/WindowStart.h"
#include "sim/SimRadio.h"
#include "ui/CQuorbelDlg.h"
#include "version/Version.h"
#include "win32/WideText.h"
#include "win32/Win32QuorbelDialog.h"
#include "win32/Win32UiThread.h"

namespace trelvik::win32 {

namespace {

std::vector<std::wstring> CommandLineArguments()
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 0; i < count; ++i) arguments.emplace_back(words[i]);
    if (words != nullptr) LocalFree(words);
    return arguments;
}

std::wstring ModulePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// A program of the window subsystem has no console of its own: its words go
// to the output it was given (a pipe, a file), else to the console of the
// command prompt it was started from, else into a box.
void Say(const std::wstring& text, bool error)
{
    HANDLE out = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        if (AttachConsole(ATTACH_PARENT_PROCESS)) {
            out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        }
    }
    if (out != nullptr && out != INVALID_HANDLE_VALUE) {
        DWORD mode = 0;
        DWORD written = 0;
        if (GetConsoleMode(out, &mode)) {
            WriteConsoleW(out, text.c_str(), static_cast<DWORD>(text.size()), &written, nullptr);
        } else {
            const std::string utf8 = Narrow(text);
            WriteFile(out, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        }
        return;
    }
    MessageBoxW(nullptr, text.c_str(), Widen(AppNameFromPath(ModulePath())).c_str(),
                MB_OK | (error ? MB_ICONEXCLAMATION : MB_ICONINFORMATION));
}

// --trace: the transcript's lines go to the standard error it was given (a
// pipe, a file), else to the console of the command prompt it was started
// from. Started from neither, there is nowhere to print them.
std::FILE* TraceStream()
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) return stderr;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return nullptr;
    std::FILE* console = nullptr;
    if (freopen_s(&console, "CONOUT$", "w", stderr) != 0) return nullptr;
    return stderr;
}

}  // namespace

AppOptions ParseAppOptions(const std::vector<std::wstring>& arguments)
{
    AppOptions options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::wstring& arg = arguments[i];
        if (arg == L"--demo") {
            options.demo = true;
        } else if (arg == L"--port" && i + 1 < arguments.size()) {
            options.port = Narrow(arguments[++i]);
        } else if (arg.rfind(L"--port=", 0) == 0) {
            options.port = Narrow(arg.substr(7));
        } else if (arg == L"--trace") {
            options.trace = true;
        } else if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            options.help = true;
        } else if (arg == L"--version") {
            options.version = true;
        } else {
            options.error = "unexpected argument: " + Narrow(arg);
            return options;
        }
    }
    if (options.demo && !options.port.empty()) options.error = "--demo and --port exclude each other";
    return options;
}

std::wstring HelpText()
{
    return L"Usage: trelvik [OPTION]...\r\n"
           L"Tunes a UHF two-way radio connected over its USB serial bridge.\r\n"
           L"Without options the radio's COM port is found by its USB identity (10c4:ea60).\r\n"
           L"\r\n"
           L"Options:\r\n"
           L"  --demo        Run against a simulated radio in this program, through the\r\n"
           L"                same serial layer and jobs.\r\n"
           L"  --port COMn   Use this COM port instead of looking the radio up.\r\n"
           L"  --trace       Print the session's transcript (every frame on the line, every\r\n"
           L"                message box, every job's start and outcome) on standard error,\r\n"
           L"                or on the console of the command prompt it was started from.\r\n"
           L"  --help        Show this help.\r\n"
           L"  --version     Show the program's version.\r\n";
}

std::string AppNameFromPath(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0) name.resize(dot);
    return name.empty() ? std::string("trelvik") : Narrow(name);
}

int RunApp()
{
    const AppOptions options = ParseAppOptions(CommandLineArguments());
    if (!options.error.empty()) {
        Say(Widen(options.error) + L"\r\n\r\n" + HelpText(), true);
        return 2;
    }
    if (options.help) {
        Say(HelpText(), false);
        return 0;
    }
    if (options.version) {
        Say(Widen(AppNameFromPath(ModulePath())) + L" " + Widen(kVersion) + L"\r\n", false);
        return 0;
    }

    // The up-downs among the common controls must be registered before the
    // window is made.
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    // Backups, transcripts and preferences under %LOCALAPPDATA%\Trelvik; with
    // --demo the simulated radio in this program, reached through the serial
    // layer's link as a COM port would be.
    WindowStart start = PrepareWindow(
        {AppNameFromPath(ModulePath()), options.demo, options.port, options.trace ? TraceStream() : nullptr,
         std::filesystem::path(ModulePath()).parent_path()});
    if (!start.error.empty()) {
        Say(Widen(start.error) + L"\r\n", true);
        return 1;
    }
    const std::unique_ptr<sim::SimRadio> radio = std::move(start.radio);
    // The simulated bench follows the radio: it goes first.
    const std::shared_ptr<void> bench = std::move(start.bench);
    if (!start.note.empty()) Say(Widen(start.note) + L"\r\n", true);

    // Declared in the order of start-up; destroyed in reverse: the logic
    // (its jobs and serial port end), then the window, then its thread, and
    // last the simulated radio.
    Win32UiThread ui;
    std::wstring caption = Widen(text::WindowCaption);
    if (options.demo) caption += L" \u2014 simulated radio";
    Win32QuorbelDialog window(ui, caption, /*visible=*/false);
    if (window.Handle() == nullptr) {
        Say(L"the window could not be created\r\n", true);
        return 1;
    }
    auto logic = std::make_unique<CQuorbelDlg>(window, ui, TheParameterImage(), start.settings);
    window.SetEvents(logic.get());
    window.SetCloseHandler([&logic] { logic->OnClose(); });
    logic->OnInitDialog();
    ShowWindow(window.Handle(), SW_SHOWNORMAL);
    SetForegroundWindow(window.Handle());

    ui.ServeUntil([&] { return window.Closed() || ui.QuitSeen(); });
    // Asked to quit from outside (WM_QUIT): closed the orderly way all the
    // same, with nobody to answer.
    if (!window.Closed()) window.CloseUnattended();
    ui.ServeUntil([&] { return window.Closed(); });
    if (!logic->CloseForExit()) {
        Say(Widen(text::MayStillTransmit) + L"\r\n", true);
    }

    window.SetEvents(nullptr);
    logic.reset();
    return 0;
}

}  // namespace trelvik::win32
