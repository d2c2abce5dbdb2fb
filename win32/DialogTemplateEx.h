#pragma once
// The main window as a Win32 extended dialog template (DLGTEMPLATEEX), built
// in memory from the window's control table (ui/DialogTemplate): the same
// ids, texts, positions in dialog units, styles, order and initial states
// that the Qt view lays itself out from. "MS Shell Dlg" at the template's
// point size, Unicode throughout.

#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "ui/DialogTemplate.h"

namespace trelvik::win32 {

// The window's font, as the dialog manager maps "MS Shell Dlg" to the
// system's shell dialog font.
inline constexpr const wchar_t* kDialogFontName = L"MS Shell Dlg";
inline constexpr WORD kDialogPointSize = 9;

// Popup, caption, system menu, minimise box, sizing border; no maximise box.
// Visible unless `visible` is false (the tests build it hidden).
DWORD DialogStyle(bool visible);
inline constexpr DWORD kDialogExStyle = WS_EX_APPWINDOW;

// Window class and style of one control of the table.
const wchar_t* ControlClass(ControlKind kind);
DWORD ControlStyle(const ControlTemplate& control);

// A horizontal position or width of the template, in dialog units, on a
// window widened by `scale` so that every text fits (see
// Win32QuorbelDialog::WidthScale).
inline int ScaledDu(int du, double scale)
{
    return static_cast<int>(static_cast<double>(du) * scale + 0.5);
}

// The template, DWORD-aligned as CreateDialogIndirectParamW wants it.
std::vector<DWORD> BuildDialogTemplate(const std::wstring& caption, bool visible);

// Any table of controls as a template (the bench dialog's too), in the
// window's font.
struct TemplateFrame {
    std::wstring caption;
    DWORD style = 0;
    DWORD exStyle = 0;
    int widthDu = 0;
    int heightDu = 0;
};
std::vector<DWORD> BuildTemplate(std::span<const ControlTemplate> controls, const TemplateFrame& frame);

}  // namespace trelvik::win32
