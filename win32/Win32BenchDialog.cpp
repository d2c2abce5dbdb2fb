#include "win32/Win32BenchDialog.h"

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

std::wstring WindowText(HWND hwnd)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    const int length = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return text;
}

}  // namespace

bool Win32BenchDialog::Run(HWND owner)
{
    TemplateFrame frame;
    frame.caption = Widen(kBenchDialogCaption);
    frame.style = DS_SHELLFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    frame.widthDu = kBenchDialogWidthDu;
    frame.heightDu = kBenchDialogHeightDu;
    const std::vector<DWORD> dialogTemplate = BuildTemplate(BenchDialogControls(), frame);
    const INT_PTR result =
        DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()),
                                owner, &Win32BenchDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    logic_.OnDestroy();
    dialog_ = nullptr;
    return result == IDOK;
}

INT_PTR CALLBACK Win32BenchDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        auto* self = reinterpret_cast<Win32BenchDialog*>(lParam);
        self->dialog_ = hwnd;
        self->logic_.OnInit(*self);
        PostMessageW(hwnd, kShownMessage, 0, 0);
        // The logic has put the focus where it belongs.
        return FALSE;
    }
    auto* self = reinterpret_cast<Win32BenchDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self != nullptr ? self->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR Win32BenchDialog::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/)
{
    switch (message) {
    case WM_COMMAND:
        // Buttons, Enter (IDOK) and Escape or the close button (IDCANCEL).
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

HWND Win32BenchDialog::Control(int id) const
{
    return dialog_ != nullptr ? GetDlgItem(dialog_, id) : nullptr;
}

void Win32BenchDialog::SetControlText(int id, const std::string& text)
{
    SetWindowTextW(Control(id), Widen(text).c_str());
}

std::string Win32BenchDialog::ControlText(int id) const
{
    return Narrow(WindowText(Control(id)));
}

void Win32BenchDialog::EnableControl(int id, bool enable)
{
    EnableWindow(Control(id), enable ? TRUE : FALSE);
}

void Win32BenchDialog::SetListItems(int id, const std::vector<std::string>& items)
{
    const HWND list = Control(id);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) {
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
    }
}

void Win32BenchDialog::SelectListItem(int id, int index)
{
    SendMessageW(Control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int Win32BenchDialog::SelectedListItem(int id) const
{
    return static_cast<int>(SendMessageW(Control(id), CB_GETCURSEL, 0, 0));
}

void Win32BenchDialog::SetControlFocus(int id)
{
    const HWND control = Control(id);
    if (control == nullptr) return;
    // As the dialog manager moves the focus, so an edit's text is selected.
    SendMessageW(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

void Win32BenchDialog::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon)
{
    MessageBoxW(dialog_, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | ToBoxIcon(icon));
}

void Win32BenchDialog::EndDialog(bool accepted)
{
    if (dialog_ != nullptr) ::EndDialog(dialog_, accepted ? IDOK : IDCANCEL);
}

}  // namespace trelvik::win32
