// The Win32 window against its template and the behaviour the logic relies
// on: what the dialog manager built from the table, the notifications by
// control id, the keys, the focus rules and the message boxes.

#include <windows.h>

#include <commctrl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "tests/win32/Win32TestSupport.h"
#include "ui/ControlIds.h"
#include "ui/PowerEditorRows.h"
#include "ui/Texts.h"
#include "win32/DialogTemplateEx.h"
#include "win32/WideText.h"

namespace trelvik::win32::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring ClassOf(HWND hwnd)
{
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

RECT InParent(HWND control)
{
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

class Win32Dialog : public WindowFixture {
protected:
    void SetUp() override
    {
        TRELVIK_SKIP_WITHOUT_DISPLAY();
        WindowFixture::SetUp();
    }
    void EnableAllButLists()
    {
        for (const ControlTemplate& c : DialogControls()) {
            if (c.id > 0 && c.kind != ControlKind::DropList) dialog->EnableControl(c.id, true);
        }
    }
};

TEST_F(Win32Dialog, EveryControl_StandsAsTheTableSays_InOrderWithKindStyleTextAndPlace)
{
    const auto table = DialogControls();
    HWND child = GetWindow(dialog->Handle(), GW_CHILD);
    for (const ControlTemplate& c : table) {
        SCOPED_TRACE(std::string("control ") + std::to_string(c.id) + " \"" + c.text + "\"");
        ASSERT_NE(child, nullptr) << "fewer windows than the table has controls";
        EXPECT_EQ(GetDlgCtrlID(child), c.id);
        EXPECT_EQ(Lower(ClassOf(child)), Lower(ControlClass(c.kind)));

        const auto style = static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE));
        EXPECT_EQ((style & WS_TABSTOP) != 0, c.tabStop);
        EXPECT_EQ((style & WS_DISABLED) == 0, c.enabled);
        EXPECT_EQ((style & WS_VISIBLE) != 0, c.visible);
        if (c.kind == ControlKind::Edit) {
            EXPECT_EQ((style & ES_READONLY) != 0, c.readOnly);
            EXPECT_EQ((style & ES_CENTER) != 0, c.centred);
            // The edit turns its border into the sunken client edge.
            const auto exStyle = static_cast<DWORD>(GetWindowLongW(child, GWL_EXSTYLE));
            EXPECT_TRUE((style & WS_BORDER) != 0 || (exStyle & WS_EX_CLIENTEDGE) != 0);
            EXPECT_NE(style & ES_AUTOHSCROLL, 0u);
            const auto limit = SendMessageW(child, EM_GETLIMITTEXT, 0, 0);
            if (c.maxChars > 0) {
                EXPECT_EQ(limit, c.maxChars);
            } else {
                EXPECT_GT(limit, 1000);
            }
        }
        if (c.kind == ControlKind::Static) {
            EXPECT_EQ(style & SS_TYPEMASK, static_cast<DWORD>(c.centred ? SS_CENTER : SS_LEFT));
        }
        if (c.kind == ControlKind::UpDown) {
            EXPECT_EQ(style & (UDS_WRAP | UDS_SETBUDDYINT | UDS_AUTOBUDDY | UDS_ALIGNLEFT | UDS_ALIGNRIGHT), 0u);
            EXPECT_NE(style & UDS_ARROWKEYS, 0u);
            int low = -1;
            int high = -1;
            SendMessageW(child, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
            EXPECT_EQ(low, 0);
            EXPECT_EQ(high, 63);
        }
        if (c.kind == ControlKind::DropList) {
            EXPECT_EQ(style & 0x3u, static_cast<DWORD>(CBS_DROPDOWNLIST));
            ASSERT_EQ(SendMessageW(child, CB_GETCOUNT, 0, 0), 16);
            for (int i = 0; i < 16; ++i) {
                wchar_t item[16] = {};
                SendMessageW(child, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
                EXPECT_EQ(Narrow(item), kSelectorItems[static_cast<std::size_t>(i)]);
            }
        } else {
            if (c.id > 0) {
                EXPECT_EQ(dialog->ControlText(c.id), c.text);
            }
            wchar_t text[128] = {};
            GetWindowTextW(child, text, 128);
            EXPECT_EQ(Narrow(text), c.text);
        }

        // Dialog units mapped with the dialog's font: the position and the
        // size each on their own, as the dialog manager maps them.
        const double scale = dialog->WidthScale();
        RECT place{ScaledDu(c.x, scale), c.y, ScaledDu(c.w, scale), c.h};
        MapDialogRect(dialog->Handle(), &place);
        const RECT expected{place.left, place.top, place.left + place.right, place.top + place.bottom};
        const RECT actual = InParent(child);
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        // Wine's up-down control sizes its own width.
        if (c.kind != ControlKind::UpDown) {
            EXPECT_EQ(actual.right, expected.right);
        }
        // A drop-down list's template height is that of its open list.
        if (c.kind != ControlKind::DropList) {
            EXPECT_EQ(actual.bottom, expected.bottom);
        }

        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "more windows than the table has controls";
}

TEST_F(Win32Dialog, Window_HasItsCaptionFrameSizeAndFonts)
{
    const HWND hwnd = dialog->Handle();
    EXPECT_EQ(Narrow(L"Trelvik view test"), [&] {
        wchar_t caption[128] = {};
        GetWindowTextW(hwnd, caption, 128);
        return Narrow(caption);
    }());
    const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    for (DWORD bit : {DWORD(WS_POPUP), DWORD(WS_CAPTION), DWORD(WS_SYSMENU), DWORD(WS_MINIMIZEBOX), DWORD(WS_THICKFRAME)}) {
        EXPECT_NE(style & bit, 0u) << std::hex << bit;
    }
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0u);
    EXPECT_NE(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)) & WS_EX_APPWINDOW, 0u);

    RECT size{0, 0, ScaledDu(kDialogWidthDu, dialog->WidthScale()), kDialogHeightDu};
    MapDialogRect(hwnd, &size);
    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    // The dialog font at its point size; the status line the same font in bold.
    LOGFONTW dialogFont{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)), sizeof dialogFont, &dialogFont);
    const HDC screen = GetDC(nullptr);
    const int pointsToPixels = -MulDiv(kDialogPointSize, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(dialogFont.lfHeight, pointsToPixels);
    EXPECT_EQ(dialogFont.lfWeight, FW_NORMAL);
    LOGFONTW statusFont{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(Ctl(ids::StatusLine), WM_GETFONT, 0, 0)), sizeof statusFont,
               &statusFont);
    EXPECT_EQ(statusFont.lfWeight, FW_BOLD);
    EXPECT_EQ(statusFont.lfHeight, dialogFont.lfHeight);
    EXPECT_EQ(std::wstring(statusFont.lfFaceName), std::wstring(dialogFont.lfFaceName));
}

// A white 32-bit picture to draw into and read back.
class Canvas {
public:
    Canvas(int width, int height) : width_(width), height_(height)
    {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(nullptr);
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&pixels_), nullptr, 0);
        old_ = SelectObject(dc_, bitmap_);
        std::fill(pixels_, pixels_ + static_cast<std::size_t>(width) * height, 0x00FFFFFFu);
    }
    ~Canvas()
    {
        SelectObject(dc_, old_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC Dc() const { return dc_; }
    // The first and one past the last column with text-dark pixels in the
    // top `rows` rows ({0, 0} when none): the frame lines are lighter.
    std::pair<int, int> DarkColumns(int rows) const
    {
        GdiFlush();
        std::pair<int, int> columns{0, 0};
        bool any = false;
        for (int x = 0; x < width_; ++x) {
            for (int y = 0; y < std::min(rows, height_); ++y) {
                const DWORD p = pixels_[static_cast<std::size_t>(y) * width_ + x];
                if (((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3 < 96) {
                    if (!any) columns.first = x;
                    any = true;
                    columns.second = x + 1;
                    break;
                }
            }
        }
        return columns;
    }

private:
    int width_;
    int height_;
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
    DWORD* pixels_ = nullptr;
};

int TextHeight(HFONT font)
{
    Canvas canvas(1, 1);
    SelectObject(canvas.Dc(), font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(canvas.Dc(), &metrics);
    return metrics.tmHeight;
}

// A text drawn on its own, in black on white, as the window's controls lay
// it out (tabs expanded, on one line): the columns it inks.
std::pair<int, int> InkOf(HFONT font, const std::string& shown)
{
    const std::wstring text = Widen(shown);
    Canvas canvas(2000, TextHeight(font));
    SelectObject(canvas.Dc(), font);
    SetBkMode(canvas.Dc(), TRANSPARENT);
    SetTextColor(canvas.Dc(), RGB(0, 0, 0));
    RECT place{0, 0, 2000, TextHeight(font)};
    DrawTextW(canvas.Dc(), text.c_str(), static_cast<int>(text.size()), &place,
              DT_SINGLELINE | DT_EXPANDTABS | DT_NOPREFIX | DT_NOCLIP);
    return canvas.DarkColumns(TextHeight(font));
}

TEST_F(Win32Dialog, EveryText_FitsItsControlOnOneLine)
{
    // Each text as its control's font draws it, which under Wine can be a
    // few pixels wider than the font measures it: a label that wraps or is
    // cut, a button text wider than its button, a group box's caption that
    // with its inset and padding on both sides overruns the box, fails. The
    // status line must hold each of its texts.
    const HDC dc = GetDC(dialog->Handle());
    auto widthOf = [dc](HWND control, const std::string& shown) {
        const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
        const HGDIOBJ old = SelectObject(dc, font);
        const std::wstring text = Widen(shown);
        RECT r{0, 0, 0, 0};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                  DT_CALCRECT | DT_SINGLELINE | DT_EXPANDTABS | DT_NOPREFIX);
        SelectObject(dc, old);
        return std::max(static_cast<int>(r.right - r.left), InkOf(font, shown).second);
    };
    constexpr int kCaptionInsetAndPadding = 7 + 1;
    HWND child = GetWindow(dialog->Handle(), GW_CHILD);
    int measured = 0;
    for (const ControlTemplate& c : DialogControls()) {
        ASSERT_NE(child, nullptr);
        RECT box{};
        GetClientRect(child, &box);
        std::vector<std::string> texts{c.text};
        if (c.id == ids::StatusLine) texts.assign(std::begin(text::StatusTexts), std::end(text::StatusTexts));
        if (c.id == ids::PttToggle) texts = {text::PttToggle, text::PttOnText, text::PttOffText};
        for (const std::string& shown : texts) {
            if (shown.empty()) continue;
            const int width = widthOf(child, shown);
            switch (c.kind) {
            case ControlKind::Static: EXPECT_LE(width, box.right) << shown; break;
            case ControlKind::PushButton:
                EXPECT_LE(width + 4 * GetSystemMetrics(SM_CXEDGE), box.right) << shown;
                break;
            case ControlKind::GroupBox: EXPECT_LE(width + 2 * kCaptionInsetAndPadding, box.right) << shown; break;
            default: continue;
            }
            ++measured;
        }
        child = GetWindow(child, GW_HWNDNEXT);
    }
    ReleaseDC(dialog->Handle(), dc);
    EXPECT_GT(measured, 20);
    EXPECT_GE(dialog->WidthScale(), 1.0);
}

TEST_F(Win32Dialog, GroupBoxCaption_IsDrawnWholeNotCutAtItsMeasuredWidth)
{
    // The box as it paints itself: its caption's ink, in the caption's rows,
    // spans as many columns as the caption drawn on its own. A box that cuts
    // its caption where the font measures it ends short ("Power Setting [V"
    // without its "]"), as Wine's themed group box does.
    HWND child = GetWindow(dialog->Handle(), GW_CHILD);
    int boxes = 0;
    for (const ControlTemplate& c : DialogControls()) {
        ASSERT_NE(child, nullptr);
        if (c.kind == ControlKind::GroupBox) {
            SCOPED_TRACE(c.text);
            const auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
            RECT client{};
            GetClientRect(child, &client);
            Canvas painted(client.right, client.bottom);
            SendMessageW(child, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(painted.Dc()), PRF_CLIENT | PRF_ERASEBKGND);
            const auto drawn = painted.DarkColumns(TextHeight(font));
            const auto alone = InkOf(font, c.text);
            ASSERT_GT(alone.second, alone.first);
            EXPECT_EQ(drawn.second - drawn.first, alone.second - alone.first);
            EXPECT_GT(drawn.first, 0);  // inside the frame, not on its edge
            ++boxes;
        }
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(boxes, 2);
}

TEST_F(Win32Dialog, StatusLine_IsDrawnBlueAndOtherStaticsKeepTheirColour)
{
    const HWND hwnd = dialog->Handle();
    const HDC dc = GetDC(Ctl(ids::StatusLine));
    SendMessageW(hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(Ctl(ids::StatusLine)));
    EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 255));
    SetTextColor(dc, RGB(1, 2, 3));
    SendMessageW(hwnd, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(GetWindow(Ctl(ids::Start), GW_HWNDNEXT)));
    EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));
    ReleaseDC(Ctl(ids::StatusLine), dc);
}

TEST_F(Win32Dialog, Tab_VisitsTheEnabledTabStopsInTemplateOrder)
{
    EnableAllButLists();
    std::vector<int> expected;
    for (const ControlTemplate& c : DialogControls()) {
        if (c.tabStop && c.visible && c.id > 0) expected.push_back(c.id);
    }
    dialog->SetControlFocus(ids::Start);
    std::vector<int> visited{FocusedId()};
    for (std::size_t i = 1; i < expected.size(); ++i) {
        PressKey(FocusedId(), VK_TAB);
        visited.push_back(FocusedId());
    }
    EXPECT_EQ(visited, expected);
}

TEST_F(Win32Dialog, ButtonsListsAndUpDowns_NotifyByControlId)
{
    EnableAllButLists();
    dialog->EnableControl(ids::LowPowerList[0], true);
    events.seen.clear();

    SendMessageW(Ctl(ids::Start), BM_CLICK, 0, 0);
    SendMessageW(Ctl(ids::PttToggle), BM_CLICK, 0, 0);

    // A choice in the list is a change; one made by the logic is not.
    dialog->SelectListItem(ids::LowPowerList[0], 3);
    EXPECT_EQ(dialog->SelectedListItem(ids::LowPowerList[0]), 3);
    SendMessageW(Ctl(ids::LowPowerList[0]), WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(dialog->SelectedListItem(ids::LowPowerList[0]), 4);

    // The up-down's upper half steps up, its lower half down; at the ends of
    // its range it still proposes the step (the window wraps 0..63 itself).
    const HWND spin = Ctl(ids::LowPowerSpin[1]);
    RECT r{};
    GetClientRect(spin, &r);
    const LPARAM upper = MAKELPARAM(r.right / 2, r.bottom / 4);
    const LPARAM lower = MAKELPARAM(r.right / 2, r.bottom * 3 / 4);
    for (LPARAM at : {upper, lower, lower}) {
        SendMessageW(spin, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(spin, WM_LBUTTONUP, 0, at);
    }
    Serve();
    EXPECT_THAT(events.seen, ElementsAre("click 1000", "click 1002", "sel 1383", "delta 1064 1", "delta 1064 -1",
                                         "delta 1064 -1"));
}

// The template's menus above the client area, each item with its key; a
// command and its Ctrl key reach the logic as a click, only while enabled;
// a check item shows what the logic sets.
TEST_F(Win32Dialog, MenuBar_TemplateMenusAndKeys_ReachTheLogicOnlyWhileEnabled)
{
    const HMENU bar = GetMenu(dialog->Handle());
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), static_cast<int>(DialogMenus().size()));
    const auto textOf = [](HMENU menu, UINT position) {
        wchar_t text[128] = {};
        GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
        return Narrow(text);
    };
    for (std::size_t m = 0; m < DialogMenus().size(); ++m) {
        const MenuTemplate& menu = DialogMenus()[m];
        EXPECT_EQ(textOf(bar, static_cast<UINT>(m)), menu.text);
        const HMENU popup = GetSubMenu(bar, static_cast<int>(m));
        ASSERT_EQ(GetMenuItemCount(popup), static_cast<int>(menu.items.size()));
        for (std::size_t i = 0; i < menu.items.size(); ++i) {
            const MenuItemTemplate& item = menu.items[i];
            SCOPED_TRACE(item.id);
            EXPECT_EQ(static_cast<int>(GetMenuItemID(popup, static_cast<int>(i))), item.id);
            EXPECT_EQ(textOf(popup, static_cast<UINT>(i)),
                      std::string(item.text) + (*item.shortcut != '\0' ? std::string("\t") + item.shortcut : ""));
            EXPECT_EQ(dialog->IsControlEnabled(item.id), item.enabled);
        }
    }

    // Ctrl+S: refused while Save block as is disabled, a click once enabled.
    const auto ctrlS = [&] {
        BYTE state[256] = {};
        GetKeyboardState(state);
        state[VK_CONTROL] = 0x80;
        SetKeyboardState(state);
        PostMessageW(Ctl(ids::Start), WM_KEYDOWN, 'S', 1);
        PostMessageW(Ctl(ids::Start), WM_KEYUP, 'S', static_cast<LPARAM>(0xC0000001u));
        Serve();
        state[VK_CONTROL] = 0;
        SetKeyboardState(state);
    };
    events.seen.clear();
    ctrlS();
    SendMessageW(dialog->Handle(), WM_COMMAND, MAKEWPARAM(ids::MenuSaveBlockAs, 0), 0);
    EXPECT_THAT(events.seen, IsEmpty());
    dialog->EnableControl(ids::MenuSaveBlockAs, true);
    EXPECT_TRUE(dialog->IsControlEnabled(ids::MenuSaveBlockAs));
    ctrlS();
    SendMessageW(dialog->Handle(), WM_COMMAND, MAKEWPARAM(ids::MenuAbout, 0), 0);
    EXPECT_THAT(events.seen, ElementsAre("click " + std::to_string(ids::MenuSaveBlockAs),
                                         "click " + std::to_string(ids::MenuAbout)));

    dialog->CheckMenuItem(ids::MenuVerifyAfterWrite, true);
    EXPECT_NE(GetMenuState(bar, ids::MenuVerifyAfterWrite, MF_BYCOMMAND) & MF_CHECKED, 0u);
    dialog->CheckMenuItem(ids::MenuVerifyAfterWrite, false);
    EXPECT_EQ(GetMenuState(bar, ids::MenuVerifyAfterWrite, MF_BYCOMMAND) & MF_CHECKED, 0u);
}

TEST_F(Win32Dialog, EnterInAFrequencyField_MovesOnLikeTabAndShiftEnterBack)
{
    EnableAllButLists();
    dialog->SetControlFocus(ids::BandFrequency[1]);
    events.seen.clear();

    PressKey(ids::BandFrequency[1], VK_RETURN);
    EXPECT_EQ(FocusedId(), ids::LowPowerField[1]);
    PressKey(ids::LowPowerField[1], VK_RETURN);  // Enter elsewhere does nothing
    EXPECT_EQ(FocusedId(), ids::LowPowerField[1]);
    dialog->SetControlFocus(ids::BandFrequency[2]);
    PressKey(ids::BandFrequency[2], VK_RETURN, /*shift=*/true);
    EXPECT_EQ(FocusedId(), ids::HighPowerField[1]);

    EXPECT_THAT(events.seen, ElementsAre("kill 1061", "set 1063", "kill 1063", "set 1062", "kill 1062", "set 1065"));
}

TEST_F(Win32Dialog, EnterAndEscape_NeitherPressAButtonNorCloseTheWindow)
{
    bool closeAsked = false;
    dialog->SetCloseHandler([&] { closeAsked = true; });
    dialog->SetControlFocus(ids::Start);
    events.seen.clear();
    for (WPARAM key : {WPARAM(VK_RETURN), WPARAM(VK_ESCAPE)}) {
        PressKey(ids::Start, key);
        PostMessageW(Ctl(ids::Start), WM_CHAR, key, 1);
        Serve();
    }
    EXPECT_THAT(events.seen, IsEmpty());
    EXPECT_FALSE(closeAsked);
    EXPECT_FALSE(dialog->Closed());
    EXPECT_TRUE(IsWindowVisible(dialog->Handle()));

    // The close button does close it, once; nothing reaches the logic after.
    SendMessageW(dialog->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(closeAsked);
    EXPECT_TRUE(dialog->Closed());
    SendMessageW(Ctl(ids::Start), BM_CLICK, 0, 0);
    EXPECT_THAT(events.seen, IsEmpty());
}

TEST_F(Win32Dialog, FocusMoves_KillRunsToItsEndBeforeSet_AndDisablingIsNoMove)
{
    EnableAllButLists();
    dialog->SetControlFocus(ids::BandFrequency[0]);
    events.seen.clear();

    // A kill-focus handler that moves the focus itself (as validation may):
    // its move wins, and the logic hears of each move once, in order.
    events.onEvent = [&](const std::string& e) {
        if (e == "kill 1059") dialog->SetControlFocus(ids::VctcxoFrequency);
    };
    dialog->SetControlFocus(ids::BandFrequency[1]);
    events.onEvent = nullptr;
    EXPECT_THAT(events.seen, ElementsAre("kill 1059", "set 1066"));
    EXPECT_EQ(FocusedId(), ids::VctcxoFrequency);

    // Disabling the focused field tells the logic nothing; the field loses
    // the focus with its kill-focus when another control takes it.
    events.seen.clear();
    dialog->EnableControl(ids::VctcxoFrequency, false);
    Serve();
    EXPECT_THAT(events.seen, IsEmpty());
    dialog->SetControlFocus(ids::Start);
    EXPECT_THAT(events.seen, ElementsAre("kill 1066"));
}

TEST_F(Win32Dialog, MessageBoxTakingTheFocus_IsNoFocusChange)
{
    EnableAllButLists();
    dialog->SetControlFocus(ids::BandFrequency[2]);
    events.seen.clear();
    BoxSeen box;
    std::thread answer([&] { AnswerBox(dialog->Handle(), box); });
    dialog->ShowMessageBox("x", "y", MessageIcon::Information);
    answer.join();
    Serve();
    EXPECT_THAT(events.seen, IsEmpty());
}

TEST_F(Win32Dialog, UpAndDownInAPowerOrPotField_StepItsUpDownAsAClickWould)
{
    EnableAllButLists();
    dialog->SetControlFocus(ids::LowPowerField[1]);
    events.seen.clear();
    PressKey(ids::LowPowerField[1], VK_UP);
    PressKey(ids::LowPowerField[1], VK_DOWN);
    PressKey(ids::LowPowerField[1], VK_UP, /*shift=*/true);  // not with a modifier
    dialog->SetControlFocus(ids::Pot);
    PressKey(ids::Pot, VK_UP);
    dialog->EnableControl(ids::PotSpin, false);  // a disabled up-down steps nothing
    PressKey(ids::Pot, VK_DOWN);
    dialog->SetControlFocus(ids::BandFrequency[1]);
    PressKey(ids::BandFrequency[1], VK_UP);  // nor do the frequency fields
    EXPECT_THAT(events.seen, ElementsAre("delta 1064 1", "delta 1064 -1", "kill 1063", "set 1067", "delta 1071 1",
                                         "kill 1067", "set 1061"));
}

TEST_F(Win32Dialog, Busy_ThePointerSaysSoExceptOverTheEdits)
{
    const HWND hwnd = dialog->Handle();
    const auto setCursor = [&](int id) {
        return SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(Ctl(id)), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    };
    const HCURSOR working = LoadCursorW(nullptr, IDC_APPSTARTING);
    dialog->ShowBusy(true);
    EXPECT_NE(setCursor(ids::Start), 0);
    EXPECT_EQ(GetCursor(), working);
    EXPECT_EQ(setCursor(ids::BandFrequency[0]), 0);  // the text cursor stays
    dialog->ShowBusy(false);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    setCursor(ids::Start);
    EXPECT_NE(GetCursor(), working);
}

TEST_F(Win32Dialog, AskChoice_NamesTheButtonsAfterTheChoicesAndTellsWhichWasPressed)
{
    for (const WPARAM press : {WPARAM(IDNO), WPARAM(IDYES)}) {
        BoxSeen box;
        std::thread answer([&] { AnswerBox(dialog->Handle(), box, 5000, press); });
        const bool first = dialog->AskChoice("The radio did not confirm.", "Trelvik", MessageIcon::Stop, "Try again",
                                             "Close anyway");
        answer.join();
        EXPECT_EQ(first, press == IDYES);
        EXPECT_EQ(box.yesButton, L"Try again");
        EXPECT_EQ(box.noButton, L"Close anyway");
        EXPECT_EQ(box.icon, LoadIconW(nullptr, IDI_HAND));
    }
}

TEST_F(Win32Dialog, EndOfTheSession_EndsTheOpenBoxAndClosesOnceWithNobodyAsked)
{
    int closes = 0;
    bool choice = true;
    dialog->SetCloseHandler([&] {
        ++closes;
        // What the logic asks when the radio did not confirm the switch-off.
        choice = dialog->AskChoice("still transmitting?", "Trelvik", MessageIcon::Stop, "Try again", "Close anyway");
        dialog->ShowMessageBox("no box now", "Trelvik", MessageIcon::Information);
    });
    bool boxReturned = false;
    // A job's box is open when the session ends.
    ui->Post([&] {
        dialog->ShowMessageBox("Read Error #3", "Trelvik", MessageIcon::Stop);
        boxReturned = true;
    });
    ui->Post([&] { SendMessageW(dialog->Handle(), WM_ENDSESSION, TRUE, 0); });
    ui->ServeUntil([&] { return dialog->Closed(); });
    EXPECT_TRUE(boxReturned);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(choice);
    EXPECT_TRUE(dialog->ClosingUnattended());
    SendMessageW(dialog->Handle(), WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(closes, 1);
}

struct BoxCase {
    MessageIcon icon;
    LPCWSTR systemIcon;
};

class Win32MessageBox : public Win32Dialog, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(Win32MessageBox, ShowsTextCaptionAndIcon_AndReturnsWhenAnswered)
{
    const std::string text = "Write Error #3 \r\n\r\nUnable to write. Please try again. \xE2\x80\x94 \xC2\xB5";
    BoxSeen box;
    bool answered = false;
    std::thread answer([&] { answered = AnswerBox(dialog->Handle(), box); });
    dialog->ShowMessageBox(text, "Trelvik", GetParam().icon);
    answer.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(box.caption, L"Trelvik");
    EXPECT_EQ(Narrow(box.text), text);
    EXPECT_EQ(box.icon, LoadIconW(nullptr, GetParam().systemIcon));
}

INSTANTIATE_TEST_SUITE_P(Icons, Win32MessageBox,
                         ::testing::Values(BoxCase{MessageIcon::Information, IDI_ASTERISK},
                                           BoxCase{MessageIcon::Exclamation, IDI_EXCLAMATION},
                                           BoxCase{MessageIcon::Stop, IDI_HAND}));

}  // namespace
}  // namespace trelvik::win32::testing
