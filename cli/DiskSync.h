#pragma once
// A backup that must exist before the radio's block is replaced is on the
// disk itself, not in a cache that a power cut would lose: its data, and its
// name in its folder.

#include <filesystem>
#include <system_error>

namespace trelvik::cli {

// Flushes the file's data and then its folder's entries to the disk. False
// with error set when either cannot be flushed.
bool SyncToDisk(const std::filesystem::path& file, std::error_code& error);

}  // namespace trelvik::cli
