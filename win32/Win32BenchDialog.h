#pragma once
// Tools > Bench instruments on Win32: a modal dialog built at run time from
// the bench dialog's template (ui/BenchDialog), a thin BenchDialogView over
// it. The dialog manager gives Tab its template order, a label's access key
// the field after it, Enter OK (the default button) and Escape or the
// close button Cancel.

#include <windows.h>

#include <functional>

#include "ui/BenchDialog.h"

namespace trelvik::win32 {

class Win32BenchDialog final : public BenchDialogView {
public:
    explicit Win32BenchDialog(BenchDialog& logic) : logic_(logic) {}

    // Modal over `owner` until OK or Cancel; true when OK ended it.
    bool Run(HWND owner);
    // Set before Run: called with the dialog's window once it is shown.
    void OnShown(std::function<void(Win32BenchDialog&)> onShown) { onShown_ = std::move(onShown); }

    HWND Handle() const { return dialog_; }
    HWND Control(int id) const;

    // BenchDialogView
    void SetControlText(int id, const std::string& text) override;
    std::string ControlText(int id) const override;
    void EnableControl(int id, bool enable) override;
    void SetListItems(int id, const std::vector<std::string>& items) override;
    void SelectListItem(int id, int index) override;
    int SelectedListItem(int id) const override;
    void SetControlFocus(int id) override;
    void ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void EndDialog(bool accepted) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    static constexpr UINT kShownMessage = WM_APP + 41;

    BenchDialog& logic_;
    HWND dialog_ = nullptr;
    std::function<void(Win32BenchDialog&)> onShown_;
};

}  // namespace trelvik::win32
