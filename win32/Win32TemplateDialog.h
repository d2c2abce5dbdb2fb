#pragma once
// What the Win32 dialogs built at run time from a control template
// (Tools > Bench instruments, Tools > Auto-tune) share: the template built in
// memory, the modal loop, the buttons reported by id, a call once the
// dialog is shown, and the calls every such view answers alike.

#include <windows.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ui/DialogTemplate.h"
#include "ui/DlgView.h"

namespace trelvik::win32 {

class Win32TemplateDialog {
public:
    HWND Handle() const { return dialog_; }
    HWND Control(int id) const;
    std::string Text(int id) const;

protected:
    Win32TemplateDialog(std::span<const ControlTemplate> controls, const char* caption, int widthDu, int heightDu);
    virtual ~Win32TemplateDialog() = default;
    Win32TemplateDialog(const Win32TemplateDialog&) = delete;
    Win32TemplateDialog& operator=(const Win32TemplateDialog&) = delete;

    // Modal over `owner` until it ends; what ::EndDialog was given.
    INT_PTR RunModal(HWND owner);
    // WM_INITDIALOG, the controls made: true when the dialog manager is to
    // give the first tab stop the focus, false when the logic has put it.
    virtual bool OnInitDialog() = 0;
    // The modal loop has ended, the window gone.
    virtual void OnEnded() = 0;
    // A button, a tick, Enter (IDOK) or Escape and the close button (IDCANCEL).
    virtual void OnButton(int id) = 0;
    // Called once with the dialog shown, then forgotten.
    void SetOnShown(std::function<void()> onShown) { onShown_ = std::move(onShown); }

    void SetText(int id, const std::string& text);
    void Enable(int id, bool enable);
    void SetListItems(int id, const std::vector<std::string>& items);
    void SelectListItem(int id, int index);
    int SelectedListItem(int id) const;
    void ShowBox(const std::string& text, const std::string& caption, MessageIcon icon);
    // A modal yes/no box; true for Yes. No is the default button.
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon);
    void End(INT_PTR result);

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam);

    static constexpr UINT kShownMessage = WM_APP + 41;

    std::span<const ControlTemplate> controls_;
    const char* caption_;
    int widthDu_;
    int heightDu_;
    HWND dialog_ = nullptr;
    std::function<void()> onShown_;
};

}  // namespace trelvik::win32
