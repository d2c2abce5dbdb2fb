#pragma once
// Tools > Auto-tune on Win32: a modal dialog built at run time from the
// auto-tune dialog's template (ui/AutotuneDialog), a thin AutotuneDialogView
// over it: check boxes for the ticks, a report-style list view for the
// table, a progress bar. The dialog manager gives Tab the template's order,
// Space toggles a tick, a label's access key the field after it; Escape
// and the close button close when idle and ask while tuning. Browse opens
// the system's file chooser; the report opens with the shell's opener.

#include <windows.h>

#include <functional>

#include "ui/AutotuneDialog.h"
#include "win32/Win32TemplateDialog.h"

namespace trelvik::win32 {

class Win32AutotuneDialog final : public Win32TemplateDialog, public AutotuneDialogView {
public:
    explicit Win32AutotuneDialog(AutotuneDialog& logic);

    // Modal over `owner` until it is closed.
    void Run(HWND owner) { RunModal(owner); }
    // Set before Run: called with the dialog's window once it is shown.
    void OnShown(std::function<void(Win32AutotuneDialog&)> onShown)
    {
        SetOnShown([this, onShown = std::move(onShown)] { onShown(*this); });
    }

    // AutotuneDialogView
    void SetControlText(int id, const std::string& text) override { SetText(id, text); }
    void EnableControl(int id, bool enable) override { Enable(id, enable); }
    void SetListItems(int id, const std::vector<std::string>& items) override
    {
        Win32TemplateDialog::SetListItems(id, items);
    }
    void SelectListItem(int id, int index) override { Win32TemplateDialog::SelectListItem(id, index); }
    int SelectedListItem(int id) const override { return Win32TemplateDialog::SelectedListItem(id); }
    void SetChecked(int id, bool checked) override;
    bool IsChecked(int id) const override;
    void SetTableCell(int id, int row, int column, const std::string& text) override;
    void SetProgress(int id, int percent) override;
    void ShowTableRow(int id, int row) override;
    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override
    {
        ShowBox(text, caption, icon);
    }
    bool AskChoice(const std::string& text, const std::string& caption, MessageIcon icon, const std::string& first,
                   const std::string& second) override;
    bool OpenWithDesktop(const std::string& path) override;
    std::string AskProfilePath(const std::string& folder) override;
    void EndDialog() override { End(IDCANCEL); }

private:
    bool OnInitDialog() override;
    void OnEnded() override { logic_.OnDestroy(); }
    void OnButton(int id) override { logic_.OnClicked(id); }
    void MakeColumns();

    AutotuneDialog& logic_;
};

}  // namespace trelvik::win32
