// Tools > Auto-tune on Win32 under Wine: opened from the window's menu,
// built from its template, every text readable in its control, the table's
// rows and columns there, and Space toggling a tick.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/win32/Win32TestSupport.h"
#include "ui/AutotuneDialog.h"
#include "ui/ControlIds.h"
#include "win32/Win32AutotuneDialog.h"
#include "win32/WideText.h"

namespace trelvik::win32::testing {
namespace {

// The window's side, without a radio: nothing starts.
class RefusingHost final : public AutotuneHost {
public:
    std::string AutotuneRefusal(const std::vector<autotune::SettingId>&) override { return "no bench here"; }
    bool StartAutotune(const autotune::TuningProfile&, const std::vector<autotune::SettingId>&, bool,
                       std::shared_ptr<AutotuneEvents>) override
    {
        return false;
    }
    void AbortAutotune() override {}
    void WaitForAutotuneEnd() override {}
};

class Win32AutotuneDialogTest : public WindowFixture {
protected:
    void SetUp() override
    {
        TRELVIK_SKIP_WITHOUT_DISPLAY();
        WindowFixture::SetUp();
        logic = std::make_unique<AutotuneDialog>(*ui, host, std::vector<std::filesystem::path>{"uhf-portable.json"});
        events.onEvent = [this](const std::string& event) {
            if (event == "click " + std::to_string(ids::MenuAutotune)) opened = dialog->RunAutotuneDialog(*logic);
        };
    }
    void TearDown() override
    {
        logic.reset();
        WindowFixture::TearDown();
    }

    // Picks Tools > Auto-tune; `use` runs once the dialog is shown.
    void OpenFromMenu(std::function<void(Win32AutotuneDialog&)> use)
    {
        bool seen = false;
        dialog->OnAutotuneDialogShown([&](Win32AutotuneDialog& autotune) {
            seen = true;
            use(autotune);
            if (IsWindow(autotune.Handle())) {
                PostMessageW(autotune.Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            }
        });
        SendMessageW(dialog->Handle(), WM_COMMAND, MAKEWPARAM(ids::MenuAutotune, 0), 0);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(opened);
    }

    RefusingHost host;
    std::unique_ptr<AutotuneDialog> logic;
    bool opened = false;
};

TEST_F(Win32AutotuneDialogTest, OpensFromTheToolsMenu_EveryControlThere_EveryTextFits)
{
    OpenFromMenu([](Win32AutotuneDialog& autotune) {
        const HDC dc = GetDC(autotune.Handle());
        RECT client{};
        GetClientRect(autotune.Handle(), &client);
        HWND child = GetWindow(autotune.Handle(), GW_CHILD);
        int measured = 0;
        for (const ControlTemplate& c : AutotuneDialogControls()) {
            SCOPED_TRACE(std::string("control ") + std::to_string(c.id) + " \"" + c.text + "\"");
            ASSERT_NE(child, nullptr) << "fewer windows than the table has controls";
            EXPECT_EQ(GetDlgCtrlID(child), c.id);
            RECT box{};
            GetWindowRect(child, &box);
            MapWindowPoints(nullptr, autotune.Handle(), reinterpret_cast<POINT*>(&box), 2);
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
                case ControlKind::PushButton: EXPECT_LE(width + 4 * GetSystemMetrics(SM_CXEDGE), inside.right); break;
                case ControlKind::GroupBox: EXPECT_LE(width + 16, inside.right); break;
                case ControlKind::CheckBox: EXPECT_LE(width + GetSystemMetrics(SM_CXMENUCHECK) + 4, inside.right); break;
                default: break;
                }
                ++measured;
            }
            child = GetWindow(child, GW_HWNDNEXT);
        }
        ReleaseDC(autotune.Handle(), dc);
        EXPECT_GE(measured, 15);

        // A row per setting, named, under the six headings; every tick on.
        const HWND table = autotune.Control(autotuneids::Table);
        EXPECT_EQ(SendMessageW(table, LVM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(autotuneids::Tick.size()));
        const HWND header = reinterpret_cast<HWND>(SendMessageW(table, LVM_GETHEADER, 0, 0));
        EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(kAutotuneColumns.size()));
        wchar_t name[32] = {};
        LVITEMW item{};
        item.iSubItem = 0;
        item.pszText = name;
        item.cchTextMax = 32;
        SendMessageW(table, LVM_GETITEMTEXTW, 10, reinterpret_cast<LPARAM>(&item));
        EXPECT_EQ(std::wstring(name), L"vctcxo");
        for (int id : autotuneids::Tick) EXPECT_TRUE(autotune.IsChecked(id)) << id;
    });
}

TEST_F(Win32AutotuneDialogTest, SpaceTogglesATickAndTheSelectionFollows)
{
    bool toggled = false;
    std::vector<autotune::SettingId> selection;
    OpenFromMenu([&](Win32AutotuneDialog& autotune) {
        const HWND tick = autotune.Control(autotuneids::Tick[3]);
        SendMessageW(autotune.Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(tick), TRUE);
        SendMessageW(tick, WM_KEYDOWN, VK_SPACE, 0);
        SendMessageW(tick, WM_KEYUP, VK_SPACE, 0);
        toggled = !autotune.IsChecked(autotuneids::Tick[3]);
        selection = logic->Selection();
    });
    EXPECT_TRUE(toggled);
    std::vector<autotune::SettingId> expected = autotune::AllSettings();
    expected.erase(expected.begin() + 3);  // F2-high
    EXPECT_EQ(selection, expected);
}

}  // namespace
}  // namespace trelvik::win32::testing
