// The GUI thread as the logic's window thread: calls from other threads run
// there and are waited for, can be abandoned before they start, and are
// served by whatever loop the GUI thread is in, a message box's included.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>

#include "app/MessageBoxAnswerer.h"
#include "app/QtUiThread.h"
#include "app/QuorbelDialog.h"
#include "ui/ControlIds.h"

namespace trelvik {
namespace {

using namespace std::chrono_literals;

// Serves the GUI thread's events until `done`, for at most `bound`.
bool ServeFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s)
{
    // The deadline runs on the steady clock, so a change of the system time can't shorten or
    // stretch the wait.
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        // The deadline is looked at only while `done` is false, so a condition already met
        // succeeds even with a bound of zero.
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(QtUiThreadTest, InvokeFromAWorker_RunsOnTheGuiThreadAndReturnsAfterwards)
{
    QtUiThread ui;
    EXPECT_TRUE(ui.IsCurrent());
    std::atomic<bool> ran{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> workerSawCurrent{true};
    std::atomic<bool> result{false};
    // A plain pointer is enough: the call writes it on the GUI thread, and this test reads it
    // there after the wait.
    QThread* ranOn = nullptr;
    std::jthread worker([&] {
        workerSawCurrent = ui.IsCurrent();
        result = ui.Invoke([&] {
            ranOn = QThread::currentThread();
            ran = true;
        });
        EXPECT_TRUE(ran.load()) << "Invoke returned before its call had run";
        returned = true;
    });
    // Waits for `returned`, not `ran`: the worker stores `result` before it sets `returned`, so
    // the checks below read final values.
    ASSERT_TRUE(ServeFor([&] { return returned.load(); }));
    EXPECT_FALSE(workerSawCurrent.load());
    EXPECT_TRUE(result.load());
    EXPECT_EQ(ranOn, QThread::currentThread());
}

TEST(QtUiThreadTest, InvokeOnTheGuiThread_RunsInline)
{
    QtUiThread ui;
    bool ran = false;
    EXPECT_TRUE(ui.Invoke([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

// A call withdrawn before the GUI thread gets to it must report false and leave nothing behind
// that could run later.
TEST(QtUiThreadTest, InvokeStoppedBeforeItWasServed_ReturnsFalseAndNeverRuns)
{
    QtUiThread ui;
    std::stop_source stop;
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::jthread worker([&] { result = ui.Invoke([&] { ran = true; }, stop.get_token()) ? 1 : 0; });
    // The GUI thread serves nothing meanwhile, as when it waits for the worker.
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
    // Joining without serving events works only because the stop releases Invoke; otherwise both
    // threads would wait for each other.
    worker.join();
    EXPECT_EQ(result.load(), 0);
    // Serving events now would run a call left in the queue, so `ran` staying false shows that it
    // was withdrawn.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran.load());
}

TEST(QtUiThreadTest, InvokeStoppedWhileRunning_WaitsForItsEnd)
{
    QtUiThread ui;
    std::stop_source stop;
    std::atomic<bool> finished{false};
    std::atomic<int> result{-1};
    std::jthread worker([&] {
        result = ui.Invoke(
                     [&] {
                         // The stop comes from inside the call itself, so it has certainly
                         // started. The sleep gives an Invoke that returned too early time to be
                         // caught with `finished` still false.
                         stop.request_stop();
                         std::this_thread::sleep_for(50ms);
                         finished = true;
                     },
                     stop.get_token())
                     ? 1
                     : 0;
        EXPECT_TRUE(finished.load());
    });
    // The -1 stands for "not returned yet"; the worker replaces it with 1 for true or 0 for false.
    ASSERT_TRUE(ServeFor([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 1);
}

TEST(QtUiThreadTest, ServeUntil_ReturnsOnceAPostedCallMadeItDone)
{
    QtUiThread ui;
    // `done` and `served` need no atomics, because the posted calls that change them and the
    // predicate that reads them run on the GUI thread.
    bool done = false;
    int served = 0;
    std::jthread worker([&] {
        for (int i = 0; i < 3; ++i) ui.Post([&] { ++served; });
        ui.Post([&] { done = true; });
    });
    // The call that sets `done` is posted last, so a count of 3 also shows that posted calls run
    // in the order they were posted.
    ui.ServeUntil([&] { return done; });
    EXPECT_EQ(served, 3);
}

TEST(QtUiThreadTest, Destruction_ReleasesAWorkerStillWaiting)
{
    auto ui = std::make_unique<QtUiThread>();
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::jthread worker([&] { result = ui->Invoke([&] { ran = true; }) ? 1 : 0; });
    std::this_thread::sleep_for(50ms);
    // No events have been served since the worker called Invoke, so the destructor alone has to
    // let it go, with false as its answer.
    ui.reset();
    worker.join();
    EXPECT_EQ(result.load(), 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran.load());
}

TEST(QtUiThreadTest, InvokeWhileAMessageBoxIsOpen_IsServedByTheBoxsLoop)
{
    QtUiThread ui;
    QuorbelDialog dialog;
    dialog.show();
    std::atomic<bool> workerDone{false};
    // Held outside the timer's callback because a jthread joins when destroyed: joining inside the
    // callback would block the GUI thread that the worker's Invoke needs.
    std::unique_ptr<std::jthread> worker;
    // The box stays open until the worker's call has been served in its loop.
    QTimer::singleShot(0, [&] {
        worker = std::make_unique<std::jthread>([&] {
            ui.Invoke([&] { dialog.SetControlText(ids::StatusLine, "Transmit Mode"); });
            workerDone = true;
        });
    });
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The box is accepted only after the worker is done, so its call cannot have been served
        // after the box had closed.
        if (!workerDone) return;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->accept();
    });
    closer.start(10);
    dialog.ShowMessageBox("Please wait", "Trelvik", MessageIcon::Information);
    EXPECT_TRUE(workerDone.load());
    EXPECT_EQ(dialog.ControlText(ids::StatusLine), "Transmit Mode");
}

}  // namespace
}  // namespace trelvik
