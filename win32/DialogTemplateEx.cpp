/*
 * Serialises a table of controls into the binary dialog template that Windows reads from memory.
 * BuildDialogTemplate passes the main window's table and frame to BuildTemplate, which writes
 * header, font and one record per control through TemplateWriter, with classes and styles from
 * ControlClass and ControlStyle. Fields are found by position, so the order and width of the
 * writes are the format itself.
 */
#include "win32/DialogTemplateEx.h"

#include <commctrl.h>

#include <cstring>

#include "win32/WideText.h"

namespace trelvik::win32 {

namespace {

// Appends to a byte buffer in the layout of a resource file's template:
// little-endian fields, strings as UTF-16 with a terminating zero, each
// control record starting on a DWORD boundary.
class TemplateWriter {
public:
    void Word(WORD value) { Raw(&value, sizeof value); }
    void Dword(DWORD value) { Raw(&value, sizeof value); }
    void Short(short value) { Raw(&value, sizeof value); }
    void Byte(BYTE value) { Raw(&value, sizeof value); }
    void Text(const std::wstring& text)
    {
        // The extra character is the terminating zero. With two-byte wchar_t, "Edit" takes 10
        // bytes and an empty text 2.
        Raw(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    }
    // Pads relative to the buffer's start: 30 bytes grow to 32, while 32 stay as they are.
    void AlignToDword()
    {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    }
    std::vector<DWORD> Finish()
    {
        // The size must divide by 4 before `out` is sized, or the copy below would run past its
        // end.
        AlignToDword();
        std::vector<DWORD> out(bytes_.size() / 4);
        std::memcpy(out.data(), bytes_.data(), bytes_.size());
        return out;
    }

private:
    void Raw(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    std::vector<unsigned char> bytes_;
};

}  // namespace

DWORD DialogStyle(bool visible)
{
    // DS_SHELLFONT includes DS_SETFONT, which tells the dialog manager that font fields follow the
    // caption.
    DWORD style = DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME;
    if (visible) style |= WS_VISIBLE;
    return style;
}

const wchar_t* ControlClass(ControlKind kind)
{
    switch (kind) {
    case ControlKind::PushButton:
    // Push buttons, group boxes and check boxes share the button class; only the BS_ style from
    // ControlStyle tells them apart.
    case ControlKind::GroupBox: return WC_BUTTONW;
    case ControlKind::Static: return WC_STATICW;
    case ControlKind::Edit: return WC_EDITW;
    // The up-down, list view and progress bar classes belong to the common controls library and
    // must be registered before the dialog is created.
    case ControlKind::UpDown: return UPDOWN_CLASSW;
    case ControlKind::DropList: return WC_COMBOBOXW;
    case ControlKind::CheckBox: return WC_BUTTONW;
    case ControlKind::Table: return WC_LISTVIEWW;
    case ControlKind::ProgressBar: return PROGRESS_CLASSW;
    }
    // Reached only for a value outside the cases above.
    return WC_STATICW;
}

DWORD ControlStyle(const ControlTemplate& c)
{
    DWORD style = WS_CHILD;
    if (c.visible) style |= WS_VISIBLE;
    if (!c.enabled) style |= WS_DISABLED;
    if (c.tabStop) style |= WS_TABSTOP;
    switch (c.kind) {
    case ControlKind::PushButton: style |= BS_PUSHBUTTON; break;
    case ControlKind::GroupBox: style |= BS_GROUPBOX; break;
    case ControlKind::Static: style |= c.centred ? SS_CENTER : SS_LEFT; break;
    case ControlKind::Edit:
        style |= WS_BORDER | ES_AUTOHSCROLL;
        if (c.centred) style |= ES_CENTER;
        if (c.readOnly) style |= ES_READONLY;
        break;
    case ControlKind::UpDown:
        // Arrow keys only: no buddy, no wrap-around (the window wraps 0..63 itself).
        style |= UDS_ARROWKEYS;
        break;
    case ControlKind::DropList: style |= CBS_DROPDOWNLIST | WS_VSCROLL; break;
    case ControlKind::CheckBox: style |= BS_AUTOCHECKBOX; break;
    case ControlKind::Table: style |= WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS; break;
    case ControlKind::ProgressBar: break;
    }
    return style;
}

std::vector<DWORD> BuildDialogTemplate(const std::wstring& caption, bool visible)
{
    return BuildTemplate(DialogControls(), {caption, DialogStyle(visible), kDialogExStyle, kDialogWidthDu, kDialogHeightDu});
}

std::vector<DWORD> BuildTemplate(std::span<const ControlTemplate> controls, const TemplateFrame& frame)
{
    TemplateWriter t;
    t.Word(1);       // dlgVer
    t.Word(0xFFFF);  // signature: extended template
    t.Dword(0);      // helpID
    t.Dword(frame.exStyle);
    t.Dword(frame.style);
    // The dialog manager reads exactly this many control records, so the count must match the loop
    // below.
    t.Word(static_cast<WORD>(controls.size()));
    t.Short(0);  // x
    t.Short(0);  // y
    t.Short(static_cast<short>(frame.widthDu));
    t.Short(static_cast<short>(frame.heightDu));
    t.Word(0);  // no menu
    t.Word(0);  // the dialog class
    t.Text(frame.caption);
    // The font fields are written for every frame, so frame.style must include DS_SETFONT; without
    // it they would be read as the start of the first control.
    t.Word(kDialogPointSize);
    t.Word(FW_NORMAL);
    t.Byte(FALSE);  // italic
    t.Byte(DEFAULT_CHARSET);
    t.Text(kDialogFontName);

    for (const ControlTemplate& c : controls) {
        // The two texts that end a record vary in length, so the next record may need padding
        // first.
        t.AlignToDword();
        t.Dword(0);  // helpID
        t.Dword(0);  // exStyle
        t.Dword(ControlStyle(c));
        t.Short(static_cast<short>(c.x));
        t.Short(static_cast<short>(c.y));
        t.Short(static_cast<short>(c.w));
        t.Short(static_cast<short>(c.h));
        t.Dword(static_cast<DWORD>(c.id));  // -1 stays 0xFFFFFFFF, as a resource compiler writes it
        // The class goes in by name; a first word of 0xFFFF would announce a numeric class code
        // instead.
        t.Text(ControlClass(c.kind));
        t.Text(Widen(c.text));
        t.Word(0);  // no creation data
    }
    return t.Finish();
}

}  // namespace trelvik::win32
