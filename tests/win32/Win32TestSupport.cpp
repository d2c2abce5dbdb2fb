/*
 * Runs the dialog under test on the test's own thread, so its messages are handled only while the
 * test serves them. The fixture builds the UI thread object first and the dialog on top of it,
 * then each simulated key press is posted and served before control returns. The template check
 * walks the dialog's children in step with the control table and measures texts with each
 * control's own font. Message boxes are answered by polling from a second thread, because the
 * thread that shows one is held in the box's loop.
 */
#include "tests/win32/Win32TestSupport.h"

#include <string>
#include <thread>

#include "win32/WideText.h"

namespace trelvik::win32::testing {

namespace {

// Ids of the parts of a standard message box.
constexpr int kBoxTextId = 0xFFFF;
constexpr int kBoxIconId = 0x0440;

struct BoxSearch {
    HWND owner;
    HWND found = nullptr;
};

// Returning FALSE ends EnumWindows at the first match. A box not yet visible is passed over, so a
// later poll can find it.
BOOL CALLBACK FindBox(HWND hwnd, LPARAM param)
{
    auto* search = reinterpret_cast<BoxSearch*>(param);
    wchar_t className[32] = {};
    GetClassNameW(hwnd, className, 32);
    if (std::wstring(className) == L"#32770" && GetWindow(hwnd, GW_OWNER) == search->owner && IsWindowVisible(hwnd)) {
        search->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

std::wstring TextOf(HWND hwnd)
{
    wchar_t buffer[1024] = {};
    GetWindowTextW(hwnd, buffer, 1024);
    return buffer;
}

}  // namespace

bool NoDisplay()
{
    // Wine shows itself through ntdll; on Windows there is always a display.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const bool underWine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    // With no buffer the call returns the size needed, terminator included, so zero means the
    // variable was not found.
    return underWine && GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) == 0;
}

void WindowFixture::SetUp()
{
    // Leaves ui and dialog null; TearDown's resets accept that, but Serve and PressKey do not.
    if (NoDisplay()) return;
    ui = std::make_unique<Win32UiThread>();
    dialog = std::make_unique<Win32QuorbelDialog>(*ui, L"Trelvik view test");
    ASSERT_NE(dialog->Handle(), nullptr);
    SetForegroundWindow(dialog->Handle());
    Serve();
    // Attached after Serve, so notifications from opening and activating the window are not
    // recorded.
    dialog->SetEvents(&events);
}

void WindowFixture::TearDown()
{
    // The dialog was built on a reference to *ui, so it must go first.
    dialog.reset();
    ui.reset();
}

void WindowFixture::Serve()
{
    // A call posted behind everything queued so far: once it has run, all
    // that was posted before it has been served.
    bool served = false;
    ui->Post([&served] { served = true; });
    ui->ServeUntil([&served] { return served; });
}

void WindowFixture::PressKey(int id, WPARAM key, bool shift)
{
    BYTE state[256] = {};
    GetKeyboardState(state);
    const BYTE shiftBefore = state[VK_SHIFT];
    // Posted key messages do not change the thread's key state, so Shift is set here and must stay
    // set until Serve has run the handlers.
    state[VK_SHIFT] = shift ? 0x80 : 0;
    SetKeyboardState(state);
    PostMessageW(Ctl(id), WM_KEYDOWN, key, 1);
    // Bits 31 and 30 mark a release of a key that was down; the low word is a repeat count of 1.
    PostMessageW(Ctl(id), WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    Serve();
    state[VK_SHIFT] = shiftBefore;
    SetKeyboardState(state);
}

int ExpectBuiltFromTemplate(HWND dialog, std::span<const ControlTemplate> controls)
{
    const HDC dc = GetDC(dialog);
    RECT client{};
    GetClientRect(dialog, &client);
    HWND child = GetWindow(dialog, GW_CHILD);
    int measured = 0;
    for (const ControlTemplate& c : controls) {
        SCOPED_TRACE(std::string("control ") + std::to_string(c.id) + " \"" + c.text + "\"");
        if (child == nullptr) {
            ADD_FAILURE() << "fewer windows than the table has controls";
            break;
        }
        EXPECT_EQ(GetDlgCtrlID(child), c.id);
        RECT box{};
        GetWindowRect(child, &box);
        // Treats the rectangle as two points and turns screen coordinates into the dialog's client
        // coordinates.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&box), 2);
        EXPECT_LE(box.right, client.right);
        EXPECT_LE(box.bottom, client.bottom + (c.kind == ControlKind::DropList ? 1000 : 0));
        if (*c.text != '\0') {
            const auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
            const HGDIOBJ old = SelectObject(dc, font);
            const std::wstring text = Widen(c.text);
            RECT r{0, 0, 0, 0};
            DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE);
            SelectObject(dc, old);
            RECT inside{};
            GetClientRect(child, &inside);
            const int width = r.right - r.left;
            switch (c.kind) {
            case ControlKind::Static: EXPECT_LE(width, inside.right); break;
            // Leaves room for borders: with an edge of 2 pixels, a 40-pixel text needs 48.
            case ControlKind::PushButton: EXPECT_LE(width + 4 * GetSystemMetrics(SM_CXEDGE), inside.right); break;
            case ControlKind::GroupBox: EXPECT_LE(width + 16, inside.right); break;
            case ControlKind::CheckBox: EXPECT_LE(width + GetSystemMetrics(SM_CXMENUCHECK) + 4, inside.right); break;
            default: break;
            }
            ++measured;
        }
        child = GetWindow(child, GW_HWNDNEXT);
    }
    ReleaseDC(dialog, dc);
    return measured;
}

bool AnswerBox(HWND owner, BoxSeen& seen, DWORD timeoutMs, WPARAM button)
{
    const DWORD start = GetTickCount();
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    while (GetTickCount() - start < timeoutMs) {
        BoxSearch search{owner};
        EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            seen.caption = TextOf(search.found);
            seen.text = TextOf(GetDlgItem(search.found, kBoxTextId));
            seen.icon = reinterpret_cast<HICON>(SendDlgItemMessageW(search.found, kBoxIconId, STM_GETICON, 0, 0));
            seen.yesButton = TextOf(GetDlgItem(search.found, IDYES));
            seen.noButton = TextOf(GetDlgItem(search.found, IDNO));
            // Posted after everything is read, since the answer closes the box and its controls.
            PostMessageW(search.found, WM_COMMAND, button, 0);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace trelvik::win32::testing
