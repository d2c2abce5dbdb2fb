#pragma once
// The main window's template: every control with its id, kind, text, position
// and size in dialog units, style and initial state, in template order (which
// is also the tab order of the tab stops). The Qt view lays itself out from
// this table and the recording view of the tests starts from it.

#include <array>
#include <span>
#include <string>

namespace trelvik {

// CheckBox, Table (rows of cells, columns with headings) and ProgressBar
// (0..100) are the Auto-tune dialog's; the main window has none.
enum class ControlKind { PushButton, Static, GroupBox, Edit, UpDown, DropList, CheckBox, Table, ProgressBar };

// Built with designated initialisers; what an entry leaves out takes the
// defaults below.
struct ControlTemplate {
    int id = -1;  // -1 for labels and group boxes
    ControlKind kind = ControlKind::Static;
    const char* text = "";
    int x = 0, y = 0, w = 0, h = 0;  // dialog units
    bool tabStop = false;
    bool enabled = true;
    bool visible = true;
    bool readOnly = false;  // edits
    bool centred = false;   // edits and statics
    int maxChars = 0;       // edits: 0 = no limit
};

inline constexpr int kDialogWidthDu = 312;
inline constexpr int kDialogHeightDu = 283;

// Frequency fields take at most 10 characters.
inline constexpr int kFrequencyMaxChars = 10;

std::span<const ControlTemplate> DialogControls();
const ControlTemplate* FindControl(int id);

// The menu bar above the dialog's client area, which it leaves as it is.
// Texts mark their access key with '&' (Alt and the key opens the menu or
// picks the item); a command's key is written as "Ctrl+S".
struct MenuItemTemplate {
    int id = 0;
    const char* text = "";
    const char* shortcut = "";  // "" for none
    bool checkable = false;
    bool enabled = true;        // at start-up
};

struct MenuTemplate {
    const char* text = "";
    std::span<const MenuItemTemplate> items;
};

std::span<const MenuTemplate> DialogMenus();
const MenuItemTemplate* FindMenuItem(int id);

// What assistive technology calls a control that has no text of its own:
// the text of the label it stands under, with its band or row ("F2 Low Power
// [V]", "VCTCXO Pot"). Empty for buttons and texts, which their own text
// names. Up-down controls and selector lists are named after their field.
std::string AccessibleName(int id);
// The row's label, which says a frequency field's range ("403MHz <= F2 <
// 430MHz"); empty for other controls.
std::string AccessibleDescription(int id);

}  // namespace trelvik
