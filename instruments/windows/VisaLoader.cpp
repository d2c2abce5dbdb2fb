// Windows: the VISA a maker's drivers install puts visa64.dll (and, for
// older programs, visa32.dll) in the system folder, found by LoadLibrary.

#include <windows.h>

#include "instruments/Visa.h"

namespace trelvik::instruments::visa_platform {
namespace {

// Looks up one exported function and stores its address. A name not found is added to missing,
// separated by commas, so several failed lookups build one list such as "viRead, viClear".
template <typename Function>
bool Resolve(HMODULE module, const char* name, Function& function, std::string& missing)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    if (!function) missing += (missing.empty() ? "" : ", ") + std::string(name);
    return function != nullptr;
}

std::wstring Wide(const std::string& text)
{
    // The first call only measures and the second fills the string. The size is passed explicitly,
    // so no terminating null is counted in the length.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& wide)
{
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                          nullptr);
    return text;
}

}  // namespace

std::vector<std::string> DefaultLibraryNames() { return {"visa64.dll", "visa32.dll"}; }

std::string InstallAdvice()
{
    return "install your instrument maker's VISA (it provides visa64.dll), or name the library in "
           "TRELVIK_VISA_LIBRARY";
}

bool LoadModule(const std::string& path, visa::Api& api, std::string& loadedFrom, std::string& error)
{
    // No box for a missing file or a broken library: the caller says it.
    const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = ::LoadLibraryW(Wide(path).c_str());
    // Read before the error mode is restored, since a later system call may overwrite the last
    // error.
    const DWORD code = ::GetLastError();
    ::SetErrorMode(previous);
    if (!module) {
        error = "it cannot be loaded (Windows error " + std::to_string(code) + ")";
        return false;
    }
    std::string missing;
    // The results are ignored here on purpose: every lookup runs, so the error can name all the
    // missing functions at once.
    Resolve(module, "viOpenDefaultRM", api.openDefaultRM, missing);
    Resolve(module, "viOpen", api.open, missing);
    Resolve(module, "viClose", api.close, missing);
    Resolve(module, "viWrite", api.write, missing);
    Resolve(module, "viRead", api.read, missing);
    Resolve(module, "viSetAttribute", api.setAttribute, missing);
    Resolve(module, "viFindRsrc", api.findRsrc, missing);
    Resolve(module, "viFindNext", api.findNext, missing);
    Resolve(module, "viStatusDesc", api.statusDesc, missing);
    Resolve(module, "viClear", api.clear, missing);
    // One missing function rejects the library. The addresses already stored in api point into the
    // module freed here, so they must not be called after a false return. On success the module
    // stays loaded, which keeps them valid.
    if (!missing.empty()) {
        error = "it is no VISA library (it lacks " + missing + ")";
        ::FreeLibrary(module);
        return false;
    }
    std::wstring file(32768, L'\0');
    // The call returns 0 on failure and the full buffer size when the path was cut off. Both leave
    // file empty, and the path asked for is reported instead.
    const DWORD length = ::GetModuleFileNameW(module, file.data(), static_cast<DWORD>(file.size()));
    file.resize(length < file.size() ? length : 0);
    loadedFrom = file.empty() ? path : Narrow(file);
    return true;
}

}  // namespace trelvik::instruments::visa_platform
