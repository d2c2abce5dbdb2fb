/*
 * Runs a modal dialog built in memory from a table of controls, and gives derived dialogs UTF-8
 * access to its controls by id. RunModal blocks while the system sends messages to the static
 * DialogProc, which finds the object through the window's user data and passes them to OnMessage.
 * Button clicks go on to OnButton, and End sets the value RunModal returns. The helpers share
 * dialog_, which is set only from WM_INITDIALOG until RunModal returns.
 */
#include "win32/Win32TemplateDialog.h"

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

}  // namespace

Win32TemplateDialog::Win32TemplateDialog(std::span<const ControlTemplate> controls, const char* caption, int widthDu,
                                         int heightDu)
    : controls_(controls), caption_(caption), widthDu_(widthDu), heightDu_(heightDu)
{
}

// Returns the value given to End, or -1 if the dialog could not be created; OnEnded runs in both
// cases, after the modal loop and before dialog_ is cleared.
INT_PTR Win32TemplateDialog::RunModal(HWND owner)
{
    TemplateFrame frame;
    frame.caption = Widen(caption_);
    frame.style = DS_SHELLFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    frame.widthDu = widthDu_;
    frame.heightDu = heightDu_;
    const std::vector<DWORD> dialogTemplate = BuildTemplate(controls_, frame);
    const INT_PTR result =
        DialogBoxIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()),
                                owner, &Win32TemplateDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    OnEnded();
    dialog_ = nullptr;
    return result;
}

INT_PTR CALLBACK Win32TemplateDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // Messages sent before WM_INITDIALOG find a null pointer here and get FALSE, the default
        // handling.
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        auto* self = reinterpret_cast<Win32TemplateDialog*>(lParam);
        self->dialog_ = hwnd;
        const bool focusFirst = self->OnInitDialog();
        // Posted, not sent, so the shown callback runs from the modal loop, after initialisation
        // has returned.
        PostMessageW(hwnd, kShownMessage, 0, 0);
        // TRUE lets the system focus the default control; FALSE keeps a focus that OnInitDialog
        // set itself.
        return focusFirst ? TRUE : FALSE;
    }
    auto* self = reinterpret_cast<Win32TemplateDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self != nullptr ? self->OnMessage(message, wParam) : FALSE;
}

INT_PTR Win32TemplateDialog::OnMessage(UINT message, WPARAM wParam)
{
    switch (message) {
    case WM_COMMAND:
        // BN_CLICKED is 0, so Enter, Escape and the close button also arrive here, as IDOK or
        // IDCANCEL.
        if (HIWORD(wParam) == BN_CLICKED) {
            OnButton(LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    case kShownMessage:
        if (onShown_) {
            // Moved out first, so the callback runs once even if it opens a nested message loop.
            auto onShown = std::move(onShown_);
            onShown_ = nullptr;
            onShown();
        }
        return TRUE;
    default: return FALSE;
    }
}

HWND Win32TemplateDialog::Control(int id) const
{
    return dialog_ != nullptr ? GetDlgItem(dialog_, id) : nullptr;
}

void Win32TemplateDialog::SetText(int id, const std::string& text)
{
    SetWindowTextW(Control(id), Widen(text).c_str());
}

std::string Win32TemplateDialog::Text(int id) const
{
    const HWND control = Control(id);
    // One extra place for the terminating null: "abc" needs 4, GetWindowTextW returns 3, and the
    // resize drops the rest.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    const int length = GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return Narrow(text);
}

void Win32TemplateDialog::Enable(int id, bool enable)
{
    EnableWindow(Control(id), enable ? TRUE : FALSE);
}

void Win32TemplateDialog::SetListItems(int id, const std::vector<std::string>& items)
{
    const HWND list = Control(id);
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) {
        SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
    }
}

void Win32TemplateDialog::SelectListItem(int id, int index)
{
    SendMessageW(Control(id), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int Win32TemplateDialog::SelectedListItem(int id) const
{
    // CB_ERR (-1) when nothing is selected.
    return static_cast<int>(SendMessageW(Control(id), CB_GETCURSEL, 0, 0));
}

void Win32TemplateDialog::ShowBox(const std::string& text, const std::string& caption, MessageIcon icon)
{
    MessageBoxW(dialog_, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | ToBoxIcon(icon));
}

bool Win32TemplateDialog::AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon)
{
    // No is the default button, and a box that fails to open also counts as no.
    return MessageBoxW(dialog_, Widen(text).c_str(), Widen(caption).c_str(),
                       MB_YESNO | MB_DEFBUTTON2 | ToBoxIcon(icon)) == IDYES;
}

void Win32TemplateDialog::End(INT_PTR result)
{
    // EndDialog only marks the dialog as ending; the window goes after the current message handler
    // returns.
    if (dialog_ != nullptr) ::EndDialog(dialog_, result);
}

}  // namespace trelvik::win32
