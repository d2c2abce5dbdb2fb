#pragma once
// Tools > Auto-tune on Win32: a modal dialog built at run time from the
// auto-tune dialog's template (ui/AutotuneDialog), a thin AutotuneDialogView
// over it: check boxes for the ticks, a report-style list view for the
// table, a progress bar. The dialog manager gives Tab the template's order,
// Space toggles a tick, a label's access key the field after it; Escape
// and the close button close when idle and ask while tuning. The report
// opens with the shell's opener.

#include <windows.h>

#include <functional>

#include "ui/AutotuneDialog.h"

namespace trelvik::win32 {

class Win32AutotuneDialog final : public AutotuneDialogView {
public:
    explicit Win32AutotuneDialog(AutotuneDialog& logic) : logic_(logic) {}

    // Modal over `owner` until it is closed.
    void Run(HWND owner);
    // Set before Run: called with the dialog's window once it is shown.
    void OnShown(std::function<void(Win32AutotuneDialog&)> onShown) { onShown_ = std::move(onShown); }

    HWND Handle() const { return dialog_; }
    HWND Control(int id) const;

    // AutotuneDialogView
    void SetControlText(int id, const std::string& text) override;
    void EnableControl(int id, bool enable) override;
    void SetListItems(int id, const std::vector<std::string>& items) override;
    void SelectListItem(int id, int index) override;
    int SelectedListItem(int id) const override;
    void SetChecked(int id, bool checked) override;
    bool IsChecked(int id) const override;
    void SetTableCell(int id, int row, int column, const std::string& text) override;
    void SetProgress(int id, int percent) override;
    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
    bool AskChoice(const std::string& text, const std::string& caption, MessageIcon icon, const std::string& first,
                   const std::string& second) override;
    bool OpenWithDesktop(const std::string& path) override;
    void EndDialog() override;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void MakeColumns();

    static constexpr UINT kShownMessage = WM_APP + 42;

    AutotuneDialog& logic_;
    HWND dialog_ = nullptr;
    std::function<void(Win32AutotuneDialog&)> onShown_;
};

}  // namespace trelvik::win32
