#include "win32/Win32AutotuneDialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "win32/FileChooser.h"
#include "win32/WideText.h"

namespace trelvik::win32 {

namespace {

// Setting, Target ("4.00 W (36.0 dBm) ±0.30 dB"), Before, After, Measured
// ("3.98 W  36.0 dBm"), Readings used, Status: wider than the table, which
// then scrolls sideways.
constexpr int kColumnWidthsDu[] = {40, 96, 32, 32, 70, 48, 110};
static_assert(std::size(kColumnWidthsDu) == kAutotuneColumns.size());
// A header item's margins on either side of its text, and the sort arrow's room.
constexpr int kHeadingMarginPx = 16;

}  // namespace

Win32AutotuneDialog::Win32AutotuneDialog(AutotuneDialog& logic)
    : Win32TemplateDialog(AutotuneDialogControls(), kAutotuneDialogCaption, kAutotuneDialogWidthDu,
                          kAutotuneDialogHeightDu),
      logic_(logic)
{
}

bool Win32AutotuneDialog::OnInitDialog()
{
    MakeColumns();
    logic_.OnInit(*this);
    return true;  // the first tab stop, the profile list, takes the focus
}

void Win32AutotuneDialog::MakeColumns()
{
    const HWND table = Control(autotuneids::Table);
    ListView_SetExtendedListViewStyle(table, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    for (std::size_t c = 0; c < kAutotuneColumns.size(); ++c) {
        RECT width{0, 0, kColumnWidthsDu[c], 0};
        MapDialogRect(Handle(), &width);
        std::wstring heading = Widen(kAutotuneColumns[c]);
        // Never narrower than its heading in the font in use, with the
        // header's margins.
        const int headingWidth =
            static_cast<int>(SendMessageW(table, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(heading.c_str())));
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.cx = std::max(static_cast<int>(width.right), headingWidth + kHeadingMarginPx);
        column.pszText = heading.data();
        column.iSubItem = static_cast<int>(c);
        SendMessageW(table, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
    }
}

void Win32AutotuneDialog::SetChecked(int id, bool checked)
{
    SendMessageW(Control(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool Win32AutotuneDialog::IsChecked(int id) const
{
    return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32AutotuneDialog::SetTableCell(int id, int row, int column, const std::string& text)
{
    const HWND table = Control(id);
    while (static_cast<int>(SendMessageW(table, LVM_GETITEMCOUNT, 0, 0)) <= row) {
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(SendMessageW(table, LVM_GETITEMCOUNT, 0, 0));
        item.pszText = const_cast<wchar_t*>(L"");
        SendMessageW(table, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    std::wstring wide = Widen(text);
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = wide.data();
    SendMessageW(table, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void Win32AutotuneDialog::ShowTableRow(int id, int row)
{
    const HWND table = Control(id);
    if (row < 0 || row >= static_cast<int>(SendMessageW(table, LVM_GETITEMCOUNT, 0, 0))) return;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(table, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    SendMessageW(table, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

void Win32AutotuneDialog::SetProgress(int id, int percent)
{
    SendMessageW(Control(id), PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

bool Win32AutotuneDialog::AskChoice(const std::string& text, const std::string& caption, MessageIcon icon,
                                    const std::string& first, const std::string& second)
{
    // Yes and No stand for the two answers, named in the question; No is
    // the default, so a hasty Enter keeps the tune going.
    return AskYesNo(text + "\n\nYes: " + first + ". No: " + second + ".", caption, icon);
}

bool Win32AutotuneDialog::OpenWithDesktop(const std::string& path)
{
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(Handle(), L"open", Widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

std::string Win32AutotuneDialog::AskProfilePath(const std::string& folder)
{
    FileChoice choice;
    choice.title = L"Open tuning profile";
    choice.kindName = "Tuning profiles";
    choice.suffix = ".json";
    choice.folder = folder;
    return ChooseFile(Handle(), choice);
}

}  // namespace trelvik::win32
