// Windows has no simulated bench (it serves its instruments on
// pseudo-terminals and POSIX sockets): autotune --demo says so.

#include "cli/AutotuneBench.h"

#include <windows.h>

namespace trelvik::cli {

std::unique_ptr<AutotuneDemoBench> StartAutotuneDemoBench(sim::SimRadio&, std::string& error)
{
    error = "autotune --demo needs the simulated bench, which runs on Linux; on Windows, name the bench's "
            "instruments with --power-meter and --counter, or --test-set";
    return nullptr;
}

std::filesystem::path ExecutableFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return {};
    return std::filesystem::path(path).parent_path();
}

}  // namespace trelvik::cli
