// Tools > Bench instruments on Win32 under Wine: opened from the window's
// menu, built from its template, every text readable in its control, and
// ended by the keyboard's Enter and Escape.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/win32/Win32TestSupport.h"
#include "ui/BenchDialog.h"
#include "ui/ControlIds.h"
#include "win32/Win32BenchDialog.h"
#include "win32/WideText.h"

namespace trelvik::win32::testing {
namespace {

instruments::ProfileSet OneProfile()
{
    instruments::ProfileSet set;
    set.profiles.push_back(instruments::ParseProfile(R"({
      "name": "Bench meter", "identify": { "pattern": "meter" },
      "measurements": { "rf_power": { "query": "MEAS:POW?", "unit": "dBm", "settle_ms": 10, "timeout_ms": 500, "tolerance": 0.1 } },
      "max_input_dbm": 20 })", "bench-meter.json").profile);
    return set;
}

class Win32BenchDialogTest : public WindowFixture {
protected:
    void SetUp() override
    {
        TRELVIK_SKIP_WITHOUT_DISPLAY();
        WindowFixture::SetUp();
        BenchDescription bench;
        bench[BenchRole::PowerMeter] = {"TCPIP::10.0.0.5::5025::SOCKET", "bench-meter", 30.0};
        logic = std::make_unique<BenchDialog>(*ui, bench, OneProfile(), 440e6);
        // The window's logic opens the dialog when the menu command reaches it.
        events.onEvent = [this](const std::string& event) {
            if (event == "click " + std::to_string(ids::MenuBenchInstruments)) opened = dialog->RunBenchDialog(*logic);
        };
    }
    void TearDown() override
    {
        logic.reset();
        WindowFixture::TearDown();
    }

    // Picks Tools > Bench instruments; `use` runs once the dialog is shown.
    void OpenFromMenu(std::function<void(Win32BenchDialog&)> use)
    {
        bool seen = false;
        dialog->OnBenchDialogShown([&](Win32BenchDialog& bench) {
            seen = true;
            use(bench);
            // Whatever `use` left open is cancelled, so the test ends.
            if (IsWindow(bench.Handle())) PostMessageW(bench.Handle(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
        SendMessageW(dialog->Handle(), WM_COMMAND, MAKEWPARAM(ids::MenuBenchInstruments, 0), 0);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(opened);
    }

    std::unique_ptr<BenchDialog> logic;
    bool opened = false;
};

TEST_F(Win32BenchDialogTest, OpensFromTheToolsMenu_EveryControlThere_EveryTextFits)
{
    OpenFromMenu([](Win32BenchDialog& bench) {
        EXPECT_GE(ExpectBuiltFromTemplate(bench.Handle(), BenchDialogControls()), 15);
        // The bench it opened with.
        EXPECT_EQ(bench.ControlText(benchids::Resource[0]), "TCPIP::10.0.0.5::5025::SOCKET");
        EXPECT_EQ(bench.ControlText(benchids::Loss[0]), "30");
        EXPECT_EQ(bench.SelectedListItem(benchids::Profile[0]), 1);
        EXPECT_EQ(GetFocus(), bench.Control(benchids::Resource[0]));
    });
    EXPECT_FALSE(logic->Accepted());
}

// Enter is OK (the default button), whichever field has the focus.
TEST_F(Win32BenchDialogTest, EnterKeepsTheEdits_EscapeDropsThem)
{
    OpenFromMenu([](Win32BenchDialog& bench) {
        SetWindowTextW(bench.Control(benchids::Loss[0]), L"20.5");
        SendMessageW(bench.Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(bench.Control(benchids::Loss[0])), TRUE);
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
    });
    ASSERT_TRUE(logic->Accepted());
    EXPECT_EQ(logic->Result()[BenchRole::PowerMeter].pathLossDb, 20.5);

    BenchDescription before = logic->Result();
    logic = std::make_unique<BenchDialog>(*ui, before, OneProfile(), 440e6);
    OpenFromMenu([](Win32BenchDialog& bench) {
        SetWindowTextW(bench.Control(benchids::Loss[0]), L"3");
        PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
    });
    EXPECT_FALSE(logic->Accepted());
}

// The window closed (WM_CLOSE, as its close button or a program would send
// it) while the dialog is open: the dialog goes with it, or its modal loop
// would keep the program running behind a hidden window.
TEST_F(Win32BenchDialogTest, ClosingTheWindowEndsTheOpenDialog)
{
    static bool rescued;
    static HWND openDialog;
    rescued = false;
    dialog->OnBenchDialogShown([&](Win32BenchDialog& bench) {
        openDialog = bench.Handle();
        PostMessageW(dialog->Handle(), WM_CLOSE, 0, 0);
        // Should the dialog stay, it is cancelled after a while, and said.
        SetTimer(nullptr, 0, 5000, [](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            if (IsWindow(openDialog)) {
                rescued = true;
                PostMessageW(openDialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            }
        });
    });
    SendMessageW(dialog->Handle(), WM_COMMAND, MAKEWPARAM(ids::MenuBenchInstruments, 0), 0);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(rescued) << "the dialog outlived the window";
    EXPECT_FALSE(logic->Accepted());
}

}  // namespace
}  // namespace trelvik::win32::testing
