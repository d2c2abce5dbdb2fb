// The window's thread as window messages: calls from other threads run on it
// in order, are served by any loop it is in (a message box's too), can be
// abandoned through their stop token, and never outlive the object.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "tests/win32/Win32TestSupport.h"

namespace trelvik::win32::testing {
namespace {

using ::testing::ElementsAre;

class Win32UiThreadTest : public ::testing::Test {
protected:
    void SetUp() override { TRELVIK_SKIP_WITHOUT_DISPLAY(); }
    Win32UiThread ui;
};

TEST_F(Win32UiThreadTest, InvokeFromAnotherThread_RunsOnTheWindowsThreadAndWaits)
{
    std::vector<int> order;
    std::atomic<bool> done{false};
    std::thread other([&] {
        bool onWindowThread = false;
        EXPECT_TRUE(ui.Invoke([&] {
            onWindowThread = ui.IsCurrent();
            order.push_back(1);
        }));
        // Invoke returned, so the call has run: its effect is visible here.
        EXPECT_TRUE(onWindowThread);
        order.push_back(2);
        ui.Post([&] { order.push_back(3); });
        ui.Post([&] { order.push_back(4); });
        ui.Post([&] { done = true; });
    });
    ui.ServeUntil([&] { return done.load(); });
    other.join();
    EXPECT_THAT(order, ElementsAre(1, 2, 3, 4));
    EXPECT_TRUE(ui.IsCurrent());
}

TEST_F(Win32UiThreadTest, CallsAreServedInsideAMessageBoxLoop)
{
    Win32QuorbelDialog dialog(ui, L"box owner");
    std::atomic<bool> ranWhileBoxOpen{false};
    std::atomic<bool> boxOpen{true};
    std::thread other([&] {
        // Wait until the box is up, call into the window's thread, then answer it.
        BoxSeen unused;
        for (int i = 0; i < 250 && !ranWhileBoxOpen; ++i) {
            ui.Invoke([&] { ranWhileBoxOpen = boxOpen.load() && !IsWindowEnabled(dialog.Handle()); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        AnswerBox(dialog.Handle(), unused);
    });
    dialog.ShowMessageBox("waiting", "Trelvik", MessageIcon::Information);
    boxOpen = false;
    other.join();
    EXPECT_TRUE(ranWhileBoxOpen);
}

TEST_F(Win32UiThreadTest, StopRequestedBeforeTheCallStarts_AbandonsItWithoutRunningIt)
{
    std::stop_source stop;
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    bool result = true;
    std::thread other([&] {
        result = ui.Invoke([&] { ran = true; }, stop.get_token());
        returned = true;
    });
    // The window's thread is busy elsewhere; the caller gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
    other.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(result);
    // The abandoned call is still in the queue: serving it must not run it.
    bool served = false;
    ui.Post([&] { served = true; });
    ui.ServeUntil([&] { return served; });
    EXPECT_FALSE(ran);
}

TEST(Win32UiThreadEnd, CallsStillWaitingWhenItGoes_ReturnFalseUnrun)
{
    TRELVIK_SKIP_WITHOUT_DISPLAY();
    auto ui = std::make_unique<Win32UiThread>();
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::thread other([&] { result = ui->Invoke([&] { ran = true; }) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ui.reset();
    other.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ran);
}

TEST_F(Win32UiThreadTest, ServeUntil_WakesForAConditionSetWithoutAMessage)
{
    std::atomic<bool> flag{false};
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        flag = true;
    });
    ui.ServeUntil([&] { return flag.load(); });
    other.join();
    EXPECT_TRUE(flag);
}

}  // namespace
}  // namespace trelvik::win32::testing
