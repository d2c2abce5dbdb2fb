#pragma once
// Where the user's files go, by the platform's own rule: the build picks
// storage/linux/UserFolders.cpp (the XDG base directories) or
// storage/windows/UserFolders.cpp (%LOCALAPPDATA%\Trelvik). Used by
// BackupStore.cpp, which declares the rest of this platform part
// (MakePrivateDirectory, LocalTime) in BackupStore.h.

#include <filesystem>

namespace trelvik {

// The folder under which the tool keeps one kind of file: on Linux the XDG
// variable's folder (when it holds an absolute path), else homeRelative under
// $HOME, each with "trelvik"; on Windows one folder for every kind.
std::filesystem::path UserBase(const char* xdgVariable, const char* homeRelative);

}  // namespace trelvik
