#include "win32/Win32BenchDialog.h"

namespace trelvik::win32 {

Win32BenchDialog::Win32BenchDialog(BenchDialog& logic)
    : Win32TemplateDialog(BenchDialogControls(), kBenchDialogCaption, kBenchDialogWidthDu, kBenchDialogHeightDu),
      logic_(logic)
{
}

void Win32BenchDialog::SetControlFocus(int id)
{
    const HWND control = Control(id);
    if (control == nullptr) return;
    // As the dialog manager moves the focus, so an edit's text is selected.
    SendMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

}  // namespace trelvik::win32
