#pragma once
// The system's file chooser for the views' files: block files to load and
// save, tuning profiles to open.

#include <windows.h>

#include <string>

namespace trelvik::win32 {

struct FileChoice {
    const wchar_t* title = L"";
    // The files offered first: "Trelvik blocks" and ".trelvik-block".
    std::string kindName;
    std::string suffix;
    std::string folder;  // where it opens; "" for the system's choice
    bool save = false;
    std::string proposed;  // saving: the name proposed
};

// Modal over `owner`: the path chosen, or "" when the user cancelled.
// Saving, replacing a file is confirmed; opening, the file must exist.
std::string ChooseFile(HWND owner, const FileChoice& choice);

}  // namespace trelvik::win32
