#include "cli/DiskSync.h"

#include <windows.h>

namespace trelvik::cli {

// NTFS keeps a folder's entries in its journal: flushing the file's handle
// is what Windows offers, and it covers the file's own entry.
bool SyncToDisk(const std::filesystem::path& file, std::error_code& error)
{
    error.clear();
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
        return false;
    }
    const bool flushed = ::FlushFileBuffers(handle) != 0;
    if (!flushed) error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    ::CloseHandle(handle);
    return flushed;
}

}  // namespace trelvik::cli
