/*
 * Shows the Windows open or save dialog and returns the chosen path, or an empty string when none
 * was chosen.
 */
#include "win32/FileChooser.h"

#include <commdlg.h>

#include <algorithm>

#include "win32/WideText.h"

namespace trelvik::win32 {

std::string ChooseFile(HWND owner, const FileChoice& choice)
{
    const std::wstring suffix = Widen(choice.suffix);
    // The filter is pairs of label and pattern, each ended by a zero; the zero that c_str() adds
    // closes the list. Suffix ".csv" gives the pattern "*.csv".
    std::wstring filter = Widen(choice.kindName) + L" (*" + suffix + L")";
    filter += L'\0';
    filter += L"*" + suffix;
    filter += L'\0';
    filter += L"All files (*.*)";
    filter += L'\0';
    filter += L"*.*";
    filter += L'\0';
    std::wstring path(32768, L'\0');
    if (choice.save) {
        const std::wstring proposed = Widen(choice.proposed);
        // Copies at most 32767 characters, so the buffer keeps its terminating zero.
        std::copy_n(proposed.begin(), std::min(proposed.size(), path.size() - 1), path.begin());
    }
    const std::wstring start = Widen(choice.folder);
    OPENFILENAMEW chooser{};
    chooser.lStructSize = sizeof chooser;
    chooser.hwndOwner = owner;
    chooser.lpstrFilter = filter.c_str();
    chooser.nFilterIndex = 1;
    chooser.lpstrFile = path.data();
    chooser.nMaxFile = static_cast<DWORD>(path.size());
    chooser.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
    chooser.lpstrTitle = choice.title;
    // The default extension is wanted without its dot, so ".csv" is passed as "csv".
    chooser.lpstrDefExt = suffix.c_str() + (suffix.empty() ? 0 : 1);
    chooser.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                    (choice.save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    const BOOL chosen = choice.save ? GetSaveFileNameW(&chooser) : GetOpenFileNameW(&chooser);
    if (chosen == FALSE) return {};
    return Narrow(path.c_str());
}

}  // namespace trelvik::win32
