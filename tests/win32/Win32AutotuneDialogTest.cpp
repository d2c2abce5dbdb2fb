// Tools > Auto-tune on Win32 under Wine: opened from the window's menu,
// built from its template, every text readable in its control, the table's
// rows and columns there, Space toggling a tick, and Browse answered through
// the system's file chooser.

#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
        // Nothing was started, so the abort and the wait below have nothing to do.
        return false;
    }
    void AbortAutotune() override {}
    void WaitForAutotuneEnd() override {}
};

// Joins the real window's menu to a dialog over RefusingHost: the menu's click event runs
// RunAutotuneDialog with `logic`, and OpenFromMenu sends the click and acts while the dialog is
// up.
class Win32AutotuneDialogTest : public WindowFixture {
protected:
    void SetUp() override
    {
        // Comes before the fixture makes its window, which needs the display.
        TRELVIK_SKIP_WITHOUT_DISPLAY();
        WindowFixture::SetUp();
        // The one profile the list starts with; the Browse test counts on it.
        logic = std::make_unique<AutotuneDialog>(*ui, host, std::vector<std::filesystem::path>{"uhf-portable.json"});
        events.onEvent = [this](const std::string& event) {
            // The dialog runs inside the event's handler, so `opened` is set only after it has
            // closed.
            if (event == "click " + std::to_string(ids::MenuAutotune)) opened = dialog->RunAutotuneDialog(*logic);
        };
    }
    void TearDown() override
    {
        // Made with *ui, so it goes before the fixture takes its own things down.
        logic.reset();
        WindowFixture::TearDown();
    }

    // Picks Tools > Auto-tune; `use` runs once the dialog is shown.
    void OpenFromMenu(std::function<void(Win32AutotuneDialog&)> use)
    {
        bool seen = false;
        // The callback holds references to this function's locals, which is sound only because the
        // dialog has come and gone before the function returns.
        dialog->OnAutotuneDialogShown([&](Win32AutotuneDialog& autotune) {
            seen = true;
            use(autotune);
            // `use` may have closed the dialog itself. Cancel is posted, not sent, so that it is
            // handled after this callback has returned.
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
        EXPECT_GE(ExpectBuiltFromTemplate(autotune.Handle(), AutotuneDialogControls()), 15);

        // A row per setting, named, under the seven headings; every tick on.
        const HWND table = autotune.Control(autotuneids::Table);
        EXPECT_EQ(SendMessageW(table, LVM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(autotuneids::Tick.size()));
        const HWND header = reinterpret_cast<HWND>(SendMessageW(table, LVM_GETHEADER, 0, 0));
        EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(kAutotuneColumns.size()));
        // Each heading reads in full in its column.
        for (std::size_t c = 0; c < kAutotuneColumns.size(); ++c) {
            const std::wstring heading = Widen(kAutotuneColumns[c]);
            const LRESULT needs = SendMessageW(table, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(heading.c_str()));
            // The string width is that of the bare text; the 12 pixels more are for the margins
            // around it.
            EXPECT_GE(SendMessageW(table, LVM_GETCOLUMNWIDTH, c, 0), needs + 12) << kAutotuneColumns[c];
        }
        wchar_t name[32] = {};
        LVITEMW item{};
        item.iSubItem = 0;
        item.pszText = name;
        // The closing zero is counted in the 32.
        item.cchTextMax = 32;
        // Row 10 counted from 0, so the eleventh.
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
        // TRUE says that the first parameter is the control's handle; the dialog then moves the
        // focus as it would for the Tab key.
        SendMessageW(autotune.Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(tick), TRUE);
        // Sent straight to the check box; it toggles when the key comes up, so both messages are
        // needed.
        SendMessageW(tick, WM_KEYDOWN, VK_SPACE, 0);
        SendMessageW(tick, WM_KEYUP, VK_SPACE, 0);
        // Read while the dialog is open, since its controls are gone afterwards.
        toggled = !autotune.IsChecked(autotuneids::Tick[3]);
        selection = logic->Selection();
    });
    EXPECT_TRUE(toggled);
    std::vector<autotune::SettingId> expected = autotune::AllSettings();
    // Index 3 stands for the same setting here and in autotuneids::Tick, so the two lists have to
    // keep the same order.
    expected.erase(expected.begin() + 3);  // F2-high
    EXPECT_EQ(selection, expected);
}

// From another thread: waits for the file chooser `owner` opens, types
// `path` in its name field and presses Open, as a user would. The title it
// had, or "" when none came.
std::wstring AnswerFileChooser(HWND owner, const std::wstring& path)
{
    // 250 looks 20 ms apart, so about five seconds before giving up.
    for (int look = 0; look < 250; ++look) {
        struct Search {
            HWND owner;
            HWND found = nullptr;
        } search{owner};
        // EnumWindows takes a plain function, so the lambda captures nothing and reaches `search`
        // through the parameter.
        EnumWindows(
            [](HWND hwnd, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                wchar_t className[32] = {};
                GetClassNameW(hwnd, className, 32);
                // #32770 is the class of the system's dialogs in general; the owner tells the
                // chooser from the others, the auto-tune dialog among them. TRUE goes on to the
                // next window.
                if (std::wstring(className) != L"#32770" || GetWindow(hwnd, GW_OWNER) != s->owner) return TRUE;
                if (!IsWindowVisible(hwnd)) return TRUE;
                s->found = hwnd;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            wchar_t title[128] = {};
            GetWindowTextW(search.found, title, 128);
            // The name field: a combo box in the explorer style, an edit in the old one.
            for (int field : {cmb13, edt1}) {
                if (GetDlgItem(search.found, field) != nullptr) SetDlgItemTextW(search.found, field, path.c_str());
            }
            // Posted, so that this thread does not wait for the chooser to deal with the answer.
            PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return title;
        }
        Sleep(20);
    }
    return L"";
}

TEST_F(Win32AutotuneDialogTest, BrowseIsTheTabStopAfterTheListAndAddsTheFileChosenInTheSystemsChooser)
{
    // The process number keeps runs at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("trelvik-win32-browse-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path broken = folder / "broken.json";
    const std::filesystem::path good = folder / "my portables.json";
    // An object never closed, so not valid JSON. The unnamed stream is closed at the end of the
    // statement, and the file is complete before the dialog reads it.
    std::ofstream(broken) << "{";
    std::ofstream(good) << R"({ "name": "Bench copy", "power_tolerance_db": 0.3, "max_code_step": 8,
      "power_ceiling_w": 5.0, "max_keyed_s": 60, "cool_down_s": 15,
      "bands": { "F1": { "test_mhz": 403.0, "low_w": 1.0, "high_w": 4.0 },
                 "F2": { "test_mhz": 416.5, "low_w": 1.0, "high_w": 4.0 },
                 "F3": { "test_mhz": 437.5, "low_w": 1.0, "high_w": 4.0 },
                 "F4": { "test_mhz": 452.5, "low_w": 1.0, "high_w": 4.0 },
                 "F5": { "test_mhz": 465.0, "low_w": 1.0, "high_w": 4.0 } },
      "vctcxo": { "test_mhz": 469.875, "max_error_ppm": 1.0, "max_pot_step": 16 } })";
    std::wstring titles[2];
    std::string afterBroken;
    int items = 0;
    int selected = -1;
    std::wstring shown;
    OpenFromMenu([&](Win32AutotuneDialog& autotune) {
        const HWND browse = autotune.Control(autotuneids::Browse);
        ASSERT_NE(browse, nullptr);
        // FALSE asks for the next tab stop, not the one before.
        EXPECT_EQ(GetNextDlgTabItem(autotune.Handle(), autotune.Control(autotuneids::Profile), FALSE), browse);
        const std::filesystem::path files[] = {broken, good};
        for (int i = 0; i < 2; ++i) {
            // The click below does not return while the chooser is open, so another thread has to
            // answer it. `i` is copied; `titles` is read only after the join.
            std::thread answer([&, i] { titles[i] = AnswerFileChooser(autotune.Handle(), files[i].wstring()); });
            SendMessageW(autotune.Handle(), WM_COMMAND, MAKEWPARAM(autotuneids::Browse, BN_CLICKED),
                         reinterpret_cast<LPARAM>(browse));
            answer.join();
            // Taken before the second round, which may change the status line.
            if (i == 0) afterBroken = autotune.Text(autotuneids::Status);
        }
        const HWND list = autotune.Control(autotuneids::Profile);
        items = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
        selected = autotune.SelectedListItem(autotuneids::Profile);
        wchar_t text[512] = {};
        SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text));
        shown = text;
    });
    // Removed before the checks, so that a failed one leaves no files behind.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(titles[0], L"Open tuning profile");
    EXPECT_EQ(titles[1], L"Open tuning profile");
    // Only the start is compared; the reason after the file's name is free to change, and is
    // printed on failure.
    EXPECT_EQ(afterBroken.rfind("The tuning profile cannot be used: broken.json: ", 0), 0u) << afterBroken;
    // The profile from SetUp and the good file; the broken one was not added.
    EXPECT_EQ(items, 2);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(shown, good.wstring());
}

}  // namespace
}  // namespace trelvik::win32::testing
