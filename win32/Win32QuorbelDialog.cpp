#include "win32/Win32QuorbelDialog.h"

#include <commctrl.h>
#include <shellapi.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/ControlIds.h"
#include "ui/PowerEditorRows.h"
#include "storage/BackupStore.h"
#include "ui/ReadableColour.h"
#include "ui/Texts.h"
#include "win32/DialogTemplateEx.h"
#include "win32/FileChooser.h"
#include "win32/Win32AutotuneDialog.h"
#include "win32/Win32BenchDialog.h"
#include "win32/WideText.h"

namespace trelvik::win32 {

namespace {

bool IsFrequencyField(int id)
{
    for (int field : ids::FrequencyField) {
        if (field == id) return true;
    }
    return false;
}

// The up-down control a power or pot field's Up and Down keys step.
int SpinOfField(int id)
{
    if (id == ids::Pot) return ids::PotSpin;
    const PowerEditorRow* row = FindPowerRowByField(id);
    return row != nullptr ? row->spin : 0;
}

// Posted to close the window once the boxes that were open have ended.
constexpr UINT kCloseUnattendedMessage = WM_APP + 2;

struct OwnedBoxes {
    HWND owner;
    std::vector<HWND> boxes;
};

BOOL CALLBACK CollectOwnedBox(HWND hwnd, LPARAM param)
{
    auto* found = reinterpret_cast<OwnedBoxes*>(param);
    wchar_t className[16] = {};
    GetClassNameW(hwnd, className, 16);
    if (std::wstring(className) == L"#32770" && GetWindow(hwnd, GW_OWNER) == found->owner) found->boxes.push_back(hwnd);
    return TRUE;
}

// The two buttons of a yes/no box, named after the two choices. Set by a
// hook on this thread as the box comes up, as MessageBoxW names them itself.
struct ChoiceLabels {
    std::wstring first;
    std::wstring second;
    HHOOK hook = nullptr;
};
thread_local ChoiceLabels* choiceLabels = nullptr;

LRESULT CALLBACK NameChoiceButtons(int code, WPARAM wParam, LPARAM lParam)
{
    ChoiceLabels* labels = choiceLabels;
    if (code == HCBT_ACTIVATE && labels != nullptr && labels->hook != nullptr) {
        const auto box = reinterpret_cast<HWND>(wParam);
        SetDlgItemTextW(box, IDYES, labels->first.c_str());
        SetDlgItemTextW(box, IDNO, labels->second.c_str());
        UnhookWindowsHookEx(labels->hook);
        labels->hook = nullptr;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool ModifierDown()
{
    return (GetKeyState(VK_SHIFT) | GetKeyState(VK_CONTROL) | GetKeyState(VK_MENU)) < 0;
}

Rgb ToRgb(COLORREF colour)
{
    return {GetRValue(colour) / 255.0, GetGValue(colour) / 255.0, GetBValue(colour) / 255.0};
}

BYTE ToByte(double channel)
{
    return static_cast<BYTE>(std::lround(std::clamp(channel, 0.0, 1.0) * 255.0));
}

UINT ToBoxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return MB_ICONINFORMATION;
    case MessageIcon::Exclamation: return MB_ICONEXCLAMATION;
    case MessageIcon::Stop: return MB_ICONSTOP;
    }
    return 0;
}

HICON LoadWindowIcon(int size)
{
    auto* icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                               MAKEINTRESOURCEW(Win32QuorbelDialog::kIconResource), IMAGE_ICON,
                                               size, size, LR_SHARED));
    // A program without the resource (the tests) shows the system's own.
    return icon != nullptr ? icon : LoadIconW(nullptr, MAKEINTRESOURCEW(32512) /* IDI_APPLICATION */);
}

// How every label, button and caption of the window lays out its text.
constexpr UINT kTextLayout = DT_SINGLELINE | DT_EXPANDTABS | DT_NOPREFIX;

// A group box's caption stands 7 pixels of inset and 1 of padding in from
// the frame's left edge; the frame line goes on 1 pixel past its end.
constexpr int kCaptionInset = 8;

// The width `text` takes as `font` draws it, found by drawing it: that can
// be more than the font measures it. Wine draws the shell font at the
// window's size a little wider than its measures say, so "Power Setting [V]"
// measures 97 pixels and inks 100.
int DrawnWidth(HDC dc, HFONT font, const std::wstring& text)
{
    const HGDIOBJ oldFont = SelectObject(dc, font);
    RECT measured{0, 0, 0, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured, kTextLayout | DT_CALCRECT);
    SelectObject(dc, oldFont);
    const int height = std::max(1, static_cast<int>(measured.bottom));
    const int width = static_cast<int>(measured.right) + height;  // room for all a drawing could add

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HDC memory = CreateCompatibleDC(dc);
    if (bitmap == nullptr || memory == nullptr) {
        if (bitmap != nullptr) DeleteObject(bitmap);
        if (memory != nullptr) DeleteDC(memory);
        return measured.right;
    }
    const HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
    SelectObject(memory, font);
    auto* pixels = static_cast<DWORD*>(bits);
    std::fill(pixels, pixels + static_cast<std::size_t>(width) * height, 0x00FFFFFFu);
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, RGB(0, 0, 0));
    RECT place{0, 0, width, height};
    DrawTextW(memory, text.c_str(), static_cast<int>(text.size()), &place, kTextLayout | DT_NOCLIP);
    GdiFlush();
    int inked = 0;
    for (int x = width - 1; x >= 0 && inked == 0; --x) {
        for (int y = 0; y < height; ++y) {
            if ((pixels[static_cast<std::size_t>(y) * width + x] & 0x00FFFFFFu) != 0x00FFFFFFu) {
                inked = x + 1;
                break;
            }
        }
    }
    SelectObject(memory, oldBitmap);
    DeleteDC(memory);
    DeleteObject(bitmap);
    return std::max(static_cast<int>(measured.right), inked);
}

// Draws a group box's caption again, whole, over the box as it drew itself:
// the box cuts its caption at the width it measures, and where its font
// draws wider the last character is lost. The band from the inset to the
// drawn end is cleared with the box's own background first.
void DrawCaptionWhole(HWND box, HDC dc, int drawnWidth)
{
    const int length = GetWindowTextLengthW(box);
    if (length <= 0) return;
    std::wstring caption(static_cast<std::size_t>(length) + 1, L'\0');
    caption.resize(static_cast<std::size_t>(GetWindowTextW(box, caption.data(), length + 1)));

    const int saved = SaveDC(dc);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    // The brush and text colour the box itself asks its parent for.
    auto brush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(box), WM_CTLCOLORSTATIC,
                                                       reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(box)));
    COLORREF colour = GetTextColor(dc);
    if (const HTHEME theme = GetWindowTheme(box)) {
        GetThemeColor(theme, BP_GROUPBOX, IsWindowEnabled(box) ? GBS_NORMAL : GBS_DISABLED, TMT_TEXTCOLOR, &colour);
    }
    const RECT band{kCaptionInset, 0, kCaptionInset + drawnWidth + 1, metrics.tmHeight};
    FillRect(dc, &band, brush != nullptr ? brush : GetSysColorBrush(COLOR_BTNFACE));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    RECT place{kCaptionInset, 0, kCaptionInset + drawnWidth, metrics.tmHeight};
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &place, kTextLayout | DT_NOCLIP);
    RestoreDC(dc, saved);
}

// A group box whose caption draws wider than it measures: the box paints
// itself (WM_PAINT and WM_PRINTCLIENT alike), then its caption is drawn whole.
LRESULT CALLBACK CaptionWholeProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                  DWORD_PTR drawnWidth)
{
    if (message == WM_PAINT || message == WM_PRINTCLIENT) {
        PAINTSTRUCT paint{};
        const bool ownPaint = message == WM_PAINT && wParam == 0;
        const HDC dc = ownPaint ? BeginPaint(box, &paint) : reinterpret_cast<HDC>(wParam);
        DefSubclassProc(box, message, reinterpret_cast<WPARAM>(dc), lParam);
        DrawCaptionWhole(box, dc, static_cast<int>(drawnWidth));
        if (ownPaint) EndPaint(box, &paint);
        return 0;
    }
    if (message == WM_NCDESTROY) RemoveWindowSubclass(box, &CaptionWholeProc, id);
    return DefSubclassProc(box, message, wParam, lParam);
}

}  // namespace

COLORREF Win32QuorbelDialog::StatusColour()
{
    const Rgb colour = ReadableOn(ToRgb(RGB(0, 0, 255)), ToRgb(GetSysColor(COLOR_3DFACE)));
    return RGB(ToByte(colour.r), ToByte(colour.g), ToByte(colour.b));
}

Win32QuorbelDialog::Win32QuorbelDialog(Win32UiThread& ui, const std::wstring& caption, bool visible) : ui_(ui)
{
    const std::vector<DWORD> dialogTemplate = BuildDialogTemplate(caption, visible);
    CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()),
                               nullptr, &Win32QuorbelDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    ui_.SetMessageFilter([this](MSG& msg) { return PreTranslateMessage(msg); });
}

Win32QuorbelDialog::~Win32QuorbelDialog()
{
    // Controls losing the focus while they are destroyed are no user action.
    events_ = nullptr;
    closing_ = true;
    ui_.SetMessageFilter(nullptr);
    if (dialog_ != nullptr) {
        SetWindowLongPtrW(dialog_, DWLP_USER, 0);
        DestroyWindow(dialog_);
    }
    if (boldFont_ != nullptr) DeleteObject(boldFont_);
    if (accelerators_ != nullptr) DestroyAcceleratorTable(accelerators_);
}

INT_PTR CALLBACK Win32QuorbelDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        auto* self = reinterpret_cast<Win32QuorbelDialog*>(lParam);
        self->dialog_ = hwnd;
        self->OnInitDialog();
        // The dialog manager gives the focus to the first tab stop (START).
        return TRUE;
    }
    auto* self = reinterpret_cast<Win32QuorbelDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self != nullptr ? self->OnMessage(message, wParam, lParam) : FALSE;
}

void Win32QuorbelDialog::OnInitDialog()
{
    for (const ControlTemplate& c : DialogControls()) {
        if (c.id > 0) controls_[c.id] = GetDlgItem(dialog_, c.id);
    }
    MakeMenuBar();

    icon_ = LoadWindowIcon(GetSystemMetrics(SM_CXICON));
    SendMessageW(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(dialog_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(LoadWindowIcon(GetSystemMetrics(SM_CXSMICON))));

    for (const ControlTemplate& c : DialogControls()) {
        if (c.id <= 0) continue;
        const HWND control = Control(c.id);
        switch (c.kind) {
        case ControlKind::Edit:
            if (c.maxChars > 0) SendMessageW(control, EM_SETLIMITTEXT, static_cast<WPARAM>(c.maxChars), 0);
            break;
        case ControlKind::DropList:
            for (const char* item : kSelectorItems) {
                SendMessageW(control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item).c_str()));
            }
            break;
        case ControlKind::UpDown:
            // In template order: the ten power up-downs, then the pot's.
            SendMessageW(control, UDM_SETRANGE32, 0, 63);
            break;
        default:
            break;
        }
    }

    // The status line: the font of the first control without an id (the
    // power group box, which carries the dialog font) in bold, drawn blue.
    HWND firstUnnumbered = nullptr;
    for (HWND child = GetWindow(dialog_, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(child) == -1) {
            firstUnnumbered = child;
            break;
        }
    }
    auto* font = reinterpret_cast<HFONT>(SendMessageW(firstUnnumbered, WM_GETFONT, 0, 0));
    LOGFONTW logFont{};
    if (font != nullptr && GetObjectW(font, sizeof logFont, &logFont) == sizeof logFont) {
        logFont.lfWeight = FW_BOLD;
        boldFont_ = CreateFontIndirectW(&logFont);
        SendMessageW(Control(ids::StatusLine), WM_SETFONT, reinterpret_cast<WPARAM>(boldFont_), TRUE);
    }
    WidenForTexts();
    KeepCaptionsWhole();
}

void Win32QuorbelDialog::KeepCaptionsWhole()
{
    const HDC dc = GetDC(dialog_);
    HWND child = GetWindow(dialog_, GW_CHILD);
    for (const ControlTemplate& c : DialogControls()) {
        if (child == nullptr) break;
        if (c.kind == ControlKind::GroupBox && c.text != nullptr && *c.text != '\0') {
            auto* font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
            const std::wstring caption = Widen(c.text);
            const HGDIOBJ old = SelectObject(dc, font);
            SIZE measured{};
            GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &measured);
            SelectObject(dc, old);
            const int drawn = DrawnWidth(dc, font, caption);
            if (drawn > measured.cx) SetWindowSubclass(child, &CaptionWholeProc, 1, static_cast<DWORD_PTR>(drawn));
        }
        child = GetWindow(child, GW_HWNDNEXT);
    }
    ReleaseDC(dialog_, dc);
}

// The widest text each label, button and group box shows, as the control
// draws it (tabs expanded, on one line), against its width.
double Win32QuorbelDialog::ScaleForTexts() const
{
    RECT unit{0, 0, 4, 8};
    MapDialogRect(dialog_, &unit);  // pixels for 4 horizontal dialog units
    auto* dialogFont = reinterpret_cast<HFONT>(SendMessageW(dialog_, WM_GETFONT, 0, 0));
    const HDC dc = GetDC(dialog_);
    auto widthOf = [dc](HFONT font, const char* shown) {
        return static_cast<double>(DrawnWidth(dc, font, Widen(shown)));
    };
    const int edge = GetSystemMetrics(SM_CXEDGE);
    double scale = 1.0;
    for (const ControlTemplate& c : DialogControls()) {
        std::vector<const char*> texts{c.text};
        if (c.id == ids::StatusLine) texts.assign(std::begin(text::StatusTexts), std::end(text::StatusTexts));
        if (c.id == ids::PttToggle) texts = {text::PttToggle, text::PttOnText, text::PttOffText};
        HFONT font = c.id == ids::StatusLine && boldFont_ != nullptr ? boldFont_ : dialogFont;
        double margin = 0;
        switch (c.kind) {
        // One pixel for the rounding of each edge, one to spare.
        case ControlKind::Static: margin = 3; break;
        // The button's frame and focus rectangle on both sides.
        case ControlKind::PushButton: margin = 4.0 * edge + 6; break;
        // The caption's inset and padding on both sides, or a character.
        case ControlKind::GroupBox: margin = std::max(2.0 * kCaptionInset, 2.0 * unit.right); break;
        default: continue;
        }
        const double available = MulDiv(c.w, unit.right, 4);
        for (const char* shown : texts) {
            if (shown != nullptr && *shown != '\0') scale = std::max(scale, (widthOf(font, shown) + margin) / available);
        }
    }
    ReleaseDC(dialog_, dc);
    return scale;
}

void Win32QuorbelDialog::WidenForTexts()
{
    widthScale_ = ScaleForTexts();
    if (widthScale_ <= 1.0) {
        widthScale_ = 1.0;
        return;
    }
    // The children are in the table's order, as the template made them.
    HWND child = GetWindow(dialog_, GW_CHILD);
    for (const ControlTemplate& c : DialogControls()) {
        if (child == nullptr) break;
        RECT place{ScaledDu(c.x, widthScale_), c.y, ScaledDu(c.w, widthScale_), c.h};
        MapDialogRect(dialog_, &place);
        RECT now{};
        GetWindowRect(child, &now);
        MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&now), 2);
        // An up-down control keeps the width it chose; a drop-down list the
        // height of its open list; every other height is the template's.
        const int width = c.kind == ControlKind::UpDown ? now.right - now.left : place.right;
        SetWindowPos(child, nullptr, place.left, now.top, width, now.bottom - now.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        child = GetWindow(child, GW_HWNDNEXT);
    }
    RECT size{0, 0, ScaledDu(kDialogWidthDu, widthScale_), kDialogHeightDu};
    MapDialogRect(dialog_, &size);
    RECT client{};
    GetClientRect(dialog_, &client);
    RECT frame{0, 0, size.right, client.bottom};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog_, GWL_STYLE)), menu_ != nullptr,
                       static_cast<DWORD>(GetWindowLongPtrW(dialog_, GWL_EXSTYLE)));
    SetWindowPos(dialog_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR Win32QuorbelDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->code == static_cast<UINT>(UDN_DELTAPOS)) {
            const auto* upDown = reinterpret_cast<const NMUPDOWN*>(lParam);
            if (Forwarding()) events_->OnDeltaPos(static_cast<int>(header->idFrom), upDown->iDelta);
            SetWindowLongPtrW(dialog_, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        return FALSE;
    }
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == Control(ids::StatusLine)) {
            // The default brush and background, with blue text, or the
            // nearest colour that reads on the background (a high-contrast
            // theme's dark face, for one).
            const LRESULT brush = DefWindowProcW(dialog_, message, wParam, lParam);
            SetTextColor(reinterpret_cast<HDC>(wParam), StatusColour());
            return static_cast<INT_PTR>(brush);
        }
        return FALSE;
    case WM_SYSCOLORCHANGE:
        InvalidateRect(Control(ids::StatusLine), nullptr, TRUE);
        return FALSE;
    case WM_CLOSE:
        Close();
        return TRUE;
    case WM_ENDSESSION:
        // Logging off or shutting down: the transmitter must not stay keyed.
        if (wParam) CloseUnattended();
        return TRUE;
    case kCloseUnattendedMessage:
        Close();
        return TRUE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(icon_);
    case WM_SETCURSOR:
        // Busy: the pointer over the window and its buttons and texts says
        // so; over an edit it stays the text cursor.
        if (busy_ && LOWORD(lParam) == HTCLIENT && !IsEdit(IdOf(reinterpret_cast<HWND>(wParam)))) {
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32650) /* IDC_APPSTARTING */));
            SetWindowLongPtrW(dialog_, DWLP_MSGRESULT, TRUE);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

void Win32QuorbelDialog::MakeMenuBar()
{
    std::vector<ACCEL> keys;
    menu_ = CreateMenu();
    for (const MenuTemplate& menu : DialogMenus()) {
        const HMENU popup = CreatePopupMenu();
        for (const MenuItemTemplate& item : menu.items) {
            std::wstring text = Widen(item.text);
            const std::string_view shortcut = item.shortcut;
            if (!shortcut.empty()) text += L"\t" + Widen(shortcut);
            AppendMenuW(popup, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), static_cast<UINT_PTR>(item.id),
                        text.c_str());
            // "Ctrl+S": the control key and one letter.
            if (shortcut.size() == 6 && shortcut.substr(0, 5) == "Ctrl+") {
                keys.push_back({FVIRTKEY | FCONTROL, static_cast<WORD>(shortcut[5]), static_cast<WORD>(item.id)});
            }
        }
        AppendMenuW(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), Widen(menu.text).c_str());
    }
    if (!keys.empty()) accelerators_ = CreateAcceleratorTableW(keys.data(), static_cast<int>(keys.size()));

    // The client area keeps the template's size: the window grows by the bar.
    RECT client{};
    GetClientRect(dialog_, &client);
    SetMenu(dialog_, menu_);
    RECT frame = client;
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog_, GWL_STYLE)), TRUE,
                       static_cast<DWORD>(GetWindowLongPtrW(dialog_, GWL_EXSTYLE)));
    SetWindowPos(dialog_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32QuorbelDialog::OnCommand(int id, int code)
{
    if (!Forwarding()) return;
    // A menu command (code 0) or its key (code 1), only while enabled: a
    // key does not look at the item's state by itself everywhere.
    if (FindMenuItem(id) != nullptr) {
        if ((code == 0 || code == 1) && IsControlEnabled(id)) events_->OnClicked(id);
        return;
    }
    switch (code) {
    case BN_CLICKED:
        // IDOK and IDCANCEL (Enter and Escape for the dialog manager) never
        // come: the message filter swallows those keys.
        if (id == ids::Start || id == ids::Write || id == ids::PttToggle) events_->OnClicked(id);
        break;
    case EN_SETFOCUS:
        SyncFocus();
        break;
    case CBN_SELCHANGE:
        events_->OnSelChange(id);
        break;
    default:
        break;
    }
}

bool Win32QuorbelDialog::PreTranslateMessage(MSG& msg)
{
    if (dialog_ == nullptr || (msg.hwnd != dialog_ && !IsChild(dialog_, msg.hwnd))) return false;

    const bool keyboard = msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_CHAR;
    const int target = IdOf(msg.hwnd);
    if ((msg.message == WM_KEYDOWN || msg.message == WM_KEYUP) && (msg.wParam == VK_UP || msg.wParam == VK_DOWN) &&
        SpinOfField(target) != 0 && !ModifierDown()) {
        const HWND spin = Control(SpinOfField(target));
        if (IsWindowEnabled(spin)) {
            SendMessageW(spin, msg.message, msg.wParam, msg.lParam);
            SyncFocus();
            return true;
        }
    }
    if (accelerators_ != nullptr && TranslateAcceleratorW(dialog_, accelerators_, &msg) != 0) return true;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && IsFrequencyField(target)) {
        // Enter in a frequency field goes on as Tab: the dialog manager moves
        // the focus (Shift+Enter backwards) and the field validates.
        msg.wParam = VK_TAB;
    } else if (keyboard && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE)) {
        return true;
    }
    if (!IsDialogMessageW(dialog_, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    SyncFocus();
    return true;
}

void Win32QuorbelDialog::Close()
{
    if (closing_ || closed_) return;
    closing_ = true;
    if (onClose_) onClose_();
    // The tune has been stopped by now; its dialog goes with the window, and
    // so does the bench's, or their modal loops would keep the program running.
    if (autotune_ != nullptr) autotune_->EndDialog();
    if (bench_ != nullptr) bench_->EndDialog(false);
    closed_ = true;
    if (dialog_ != nullptr) ShowWindow(dialog_, SW_HIDE);
}

HWND Win32QuorbelDialog::Control(int id) const
{
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

int Win32QuorbelDialog::IdOf(HWND control) const
{
    if (control == nullptr || GetParent(control) != dialog_) return kNoControl;
    const int id = GetDlgCtrlID(control);
    return controls_.count(id) != 0 ? id : kNoControl;
}

bool Win32QuorbelDialog::IsEdit(int id) const
{
    const ControlTemplate* c = FindControl(id);
    return c != nullptr && c->kind == ControlKind::Edit;
}

void Win32QuorbelDialog::SyncFocus()
{
    if (changingEnable_ || events_ == nullptr) return;
    // The focus outside the window's controls (a message box, another
    // program, nowhere after a disable) is no change.
    focus_.Sync(*events_, {[this] { return IdOf(GetFocus()); }, [this](int id) { return IsEdit(id); },
                           [this] { return Forwarding(); }, true});
}

void Win32QuorbelDialog::SetControlText(int id, const std::string& text)
{
    if (const HWND control = Control(id)) SetWindowTextW(control, Widen(text).c_str());
}

std::string Win32QuorbelDialog::ControlText(int id) const
{
    const HWND control = Control(id);
    if (control == nullptr) return {};
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return Narrow(text);
}

void Win32QuorbelDialog::EnableControl(int id, bool enable)
{
    if (FindMenuItem(id) != nullptr) {
        if (menu_ != nullptr) EnableMenuItem(menu_, static_cast<UINT>(id), MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
        return;
    }
    const HWND control = Control(id);
    if (control == nullptr) return;
    changingEnable_ = true;
    EnableWindow(control, enable ? TRUE : FALSE);
    changingEnable_ = false;
    // Where disabling took the focus away (Wine), the control gets it back
    // when it is enabled again and nothing else has taken it meanwhile.
    if (enable && id == focus_.Logical() && GetFocus() == nullptr) SetFocus(control);
}

bool Win32QuorbelDialog::IsControlEnabled(int id) const
{
    if (FindMenuItem(id) != nullptr) {
        if (menu_ == nullptr) return false;
        const UINT state = GetMenuState(menu_, static_cast<UINT>(id), MF_BYCOMMAND);
        return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) == 0;
    }
    const HWND control = Control(id);
    return control != nullptr && IsWindowEnabled(control);
}

void Win32QuorbelDialog::SetControlFocus(int id)
{
    const HWND control = Control(id);
    if (control == nullptr) return;
    SetFocus(control);
    if (IsEdit(id)) {
        SendMessageW(control, EM_SETSEL, static_cast<WPARAM>(-1), 0);
        SendMessageW(control, EM_SCROLLCARET, 0, 0);
    }
    // Also when the window is not active and the system sent no focus
    // notification: the logic is told before this returns.
    SyncFocus();
}

void Win32QuorbelDialog::SelectListItem(int id, int index)
{
    if (const HWND control = Control(id)) SendMessageW(control, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

int Win32QuorbelDialog::SelectedListItem(int id) const
{
    const HWND control = Control(id);
    return control != nullptr ? static_cast<int>(SendMessageW(control, CB_GETCURSEL, 0, 0)) : -1;
}

void Win32QuorbelDialog::ShowBusy(bool busy)
{
    busy_ = busy;
    // The pointer changes at once where it stands, not at its next move.
    POINT at{};
    GetCursorPos(&at);
    const HWND under = WindowFromPoint(at);
    if (under == dialog_ || IsChild(dialog_, under)) {
        SendMessageW(dialog_, WM_SETCURSOR, reinterpret_cast<WPARAM>(under), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    }
}

void Win32QuorbelDialog::CloseUnattended()
{
    if (closing_ || closed_) return;
    unattended_ = true;
    // A box a job's worker waits on must go first: its answer is what the
    // rest waits for. The close then runs once they have gone; with no box
    // open it runs at once.
    OwnedBoxes open{dialog_, {}};
    EnumThreadWindows(GetCurrentThreadId(), &CollectOwnedBox, reinterpret_cast<LPARAM>(&open));
    // The Auto-tune dialog is no box: no job waits on it, and the close
    // below ends it. Its own box (the question on its close) goes.
    if (autotune_ != nullptr && autotune_->Handle() != nullptr) {
        std::erase(open.boxes, autotune_->Handle());
        OwnedBoxes its{autotune_->Handle(), {}};
        EnumThreadWindows(GetCurrentThreadId(), &CollectOwnedBox, reinterpret_cast<LPARAM>(&its));
        for (HWND box : its.boxes) EndDialog(box, IDNO);
    }
    for (HWND box : open.boxes) EndDialog(box, IDNO);
    if (open.boxes.empty()) {
        Close();
    } else {
        PostMessageW(dialog_, kCloseUnattendedMessage, 0, 0);
    }
}

bool Win32QuorbelDialog::AskChoice(const std::string& text, const std::string& caption, MessageIcon icon,
                                   const std::string& first, const std::string& second)
{
    return AskTwoWays(text, caption, icon, first, second, MB_DEFBUTTON1);
}

bool Win32QuorbelDialog::AskChoiceSecondByDefault(const std::string& text, const std::string& caption,
                                                  MessageIcon icon, const std::string& first,
                                                  const std::string& second)
{
    return AskTwoWays(text, caption, icon, first, second, MB_DEFBUTTON2);
}

bool Win32QuorbelDialog::AskTwoWays(const std::string& text, const std::string& caption, MessageIcon icon,
                                    const std::string& first, const std::string& second, unsigned defaultButton)
{
    if (unattended_) return false;
    ChoiceLabels labels{Widen(first), Widen(second), nullptr};
    labels.hook = SetWindowsHookExW(WH_CBT, &NameChoiceButtons, nullptr, GetCurrentThreadId());
    ChoiceLabels* const outer = choiceLabels;
    choiceLabels = &labels;
    // Yes/No: neither Escape nor the caption's close button answers it; the
    // user has to choose.
    const int answer =
        MessageBoxW(dialog_, Widen(text).c_str(), Widen(caption).c_str(), MB_YESNO | defaultButton | ToBoxIcon(icon));
    if (labels.hook != nullptr) UnhookWindowsHookEx(labels.hook);
    choiceLabels = outer;
    return answer == IDYES && !unattended_;
}

bool Win32QuorbelDialog::RunAutotuneDialog(AutotuneDialog& dialog)
{
    if (unattended_ || closed_) return false;
    Win32AutotuneDialog autotune(dialog);
    if (autotuneShown_) autotune.OnShown(autotuneShown_);
    autotune_ = &autotune;
    autotune.Run(dialog_);
    autotune_ = nullptr;
    return true;
}

bool Win32QuorbelDialog::RunBenchDialog(BenchDialog& dialog)
{
    if (unattended_ || closed_) return false;
    Win32BenchDialog bench(dialog);
    if (benchShown_) bench.OnShown(benchShown_);
    bench_ = &bench;
    bench.Run(dialog_);
    bench_ = nullptr;
    return true;
}

void Win32QuorbelDialog::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon)
{
    if (unattended_) return;
    // The box's own loop keeps serving the worker's and the monitor's calls.
    MessageBoxW(dialog_, Widen(text).c_str(), Widen(caption).c_str(), MB_OK | ToBoxIcon(icon));
}

void Win32QuorbelDialog::CheckMenuItem(int id, bool checked)
{
    if (menu_ != nullptr) ::CheckMenuItem(menu_, static_cast<UINT>(id), MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

std::string Win32QuorbelDialog::AskFilePath(FileQuestion question, const std::string& folder,
                                            const std::string& fileName)
{
    if (unattended_ || closed_) return {};
    FileChoice choice;
    const bool log = question == FileQuestion::SaveReadingLog;
    choice.save = question == FileQuestion::SaveBlock || log;
    choice.title = log ? L"Log live reading to CSV" : choice.save ? L"Save block as" : L"Load block";
    choice.kindName = log ? "CSV files" : "Trelvik blocks";
    choice.suffix = log ? ".csv" : kBlockFileSuffix;  // ".trelvik-block"
    choice.folder = folder;
    choice.proposed = fileName;
    return ChooseFile(dialog_, choice);
}

bool Win32QuorbelDialog::OpenWithDesktop(const std::string& path)
{
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(dialog_, L"open", Widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace trelvik::win32
