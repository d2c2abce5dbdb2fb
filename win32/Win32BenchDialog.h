#pragma once
// Tools > Bench instruments on Win32: a modal dialog built at run time from
// the bench dialog's template (ui/BenchDialog), a thin BenchDialogView over
// it. The dialog manager gives Tab its template order, a label's access key
// the field after it, Enter OK (the default button) and Escape or the
// close button Cancel.

#include <windows.h>

#include <functional>

#include "ui/BenchDialog.h"
#include "win32/Win32TemplateDialog.h"

namespace trelvik::win32 {

class Win32BenchDialog final : public Win32TemplateDialog, public BenchDialogView {
public:
    explicit Win32BenchDialog(BenchDialog& logic);

    // Modal over `owner` until OK or Cancel; true when OK ended it.
    bool Run(HWND owner) { return RunModal(owner) == IDOK; }
    // Set before Run: called with the dialog's window once it is shown.
    void OnShown(std::function<void(Win32BenchDialog&)> onShown)
    {
        SetOnShown([this, onShown = std::move(onShown)] { onShown(*this); });
    }

    // BenchDialogView
    void SetControlText(int id, const std::string& text) override { SetText(id, text); }
    std::string ControlText(int id) const override { return Text(id); }
    void EnableControl(int id, bool enable) override { Enable(id, enable); }
    void SetListItems(int id, const std::vector<std::string>& items) override
    {
        Win32TemplateDialog::SetListItems(id, items);
    }
    void SelectListItem(int id, int index) override { Win32TemplateDialog::SelectListItem(id, index); }
    int SelectedListItem(int id) const override { return Win32TemplateDialog::SelectedListItem(id); }
    void SetControlFocus(int id) override;
    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override
    {
        ShowBox(text, caption, icon);
    }
    void EndDialog(bool accepted) override { End(accepted ? IDOK : IDCANCEL); }

private:
    bool OnInitDialog() override
    {
        logic_.OnInit(*this);
        return false;  // the logic has put the focus where it belongs
    }
    void OnEnded() override { logic_.OnDestroy(); }
    void OnButton(int id) override { logic_.OnClicked(id); }

    BenchDialog& logic_;
};

}  // namespace trelvik::win32
