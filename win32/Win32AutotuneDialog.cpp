#include "win32/Win32AutotuneDialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include <vector>

#include "win32/DialogTemplateEx.h"
#include "win32/WideText.h"

namespace trelvik::win32 {

namespace {

UINT ToBoxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return MB_ICONINFORMATION;
    case MessageIcon::Exclamation: return MB_ICONWARNING;
    case MessageIcon::Stop: return MB_ICONERROR;
    }
    return 0;
}

// The columns' widths in dialog units: the setting, four numbers, the status.
constexpr int kColumnWidthsDu[] = {40, 32, 32, 52, 48, 150};
static_assert(std::size(kColumnWidthsDu) == kAutotuneColumns.size());

}  // namespace

void Win32AutotuneDialog::Run(HWND owner)
{
    TemplateFrame frame;
    frame.caption = Widen(kAutotuneDialogCaption);
    frame.style = DS_SHELLFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    frame.widthDu = kAutotuneDialogWidthDu;
    frame.heightDu = kAutotuneDialogHeightDu;
    const std::vector<DWORD> dialogTemplate = BuildTemplate(AutotuneDialogControls(), frame);
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()), owner,
                            &Win32AutotuneDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    logic_.OnDestroy();
    dialog_ = nullptr;
}

INT_PTR CALLBACK Win32AutotuneDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        auto* self = reinterpret_cast<Win32AutotuneDialog*>(lParam);
        self->dialog_ = hwnd;
        self->MakeColumns();
        self->logic_.OnInit(*self);
        PostMessageW(hwnd, kShownMessage, 0, 0);
        return TRUE;  // the first tab stop, the profile list, takes the focus
    }
    auto* self = reinterpret_cast<Win32AutotuneDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self != nullptr ? self->OnMessage(message, wParam, lParam) : FALSE;
}

void Win32AutotuneDialog::MakeColumns()
{
    const HWND table = Control(autotuneids::Table);
    ListView_SetExtendedListViewStyle(table, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    for (std::size_t c = 0; c < kAutotuneColumns.size(); ++c) {
        RECT width{0, 0, kColumnWidthsDu[c], 0};
        MapDialogRect(dialog_, &width);
        std::wstring heading = Widen(kAutotuneColumns[c]);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.cx = width.right;
        column.pszText = heading.data();
        column.iSubItem = static_cast<int>(c);
        SendMessageW(table, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
    }
}

INT_PTR Win32AutotuneDialog::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/)
{
    switch (message) {
    case WM_COMMAND:
        // Buttons, the ticks, and Escape or the close button (IDCANCEL: Close).
        if (HIWORD(wParam) == BN_CLICKED) {
            logic_.OnClicked(LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case kShownMessage:
        if (onShown_) {
            auto onShown = std::move(onShown_);
            onShown_ = nullptr;
            onShown(*this);
        }
        return TRUE;
    default: return FALSE;
    }
}

HWND Win32AutotuneDialog::Control(int id) const
{
    return dialog_ != nullptr ? GetDlgItem(dialog_, id) : nullptr;
}

void Win32AutotuneDialog::SetControlText(int id, const std::string& text)
{
    SetWindowTextW(Control(id), Widen(text).c_str());
}

void Win32AutotuneDialog::EnableControl(int id, bool enable)
{
    EnableWindow(Control(id), enable ? TRUE : FALSE);
}

void Win32AutotuneDialog::SetListItems(int id, const std::vector<std::string>& items)
{
    const HWND list = Control(id);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) {
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
    }
}

void Win32AutotuneDialog::SelectListItem(int id, int index)
{
    SendMessageW(Control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int Win32AutotuneDialog::SelectedListItem(int id) const
{
    return static_cast<int>(SendMessageW(Control(id), CB_GETCURSEL, 0, 0));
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

void Win32AutotuneDialog::SetProgress(int id, int percent)
{
    SendMessageW(Control(id), PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void Win32AutotuneDialog::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon)
{
    MessageBoxW(dialog_, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | ToBoxIcon(icon));
}

bool Win32AutotuneDialog::AskChoice(const std::string& text, const std::string& caption, MessageIcon icon,
                                    const std::string& first, const std::string& second)
{
    // Yes and No stand for the two answers, named in the question; No is
    // the default, so a hasty Enter keeps the tune going.
    const std::string asked = text + "\n\nYes: " + first + ". No: " + second + ".";
    return MessageBoxW(dialog_, Widen(asked).c_str(), Widen(caption).c_str(),
                       MB_YESNO | MB_DEFBUTTON2 | ToBoxIcon(icon)) == IDYES;
}

bool Win32AutotuneDialog::OpenWithDesktop(const std::string& path)
{
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(dialog_, L"open", Widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

void Win32AutotuneDialog::EndDialog()
{
    if (dialog_ != nullptr) ::EndDialog(dialog_, IDCANCEL);
}

}  // namespace trelvik::win32
