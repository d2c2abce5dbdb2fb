#include "app/TestDrive.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "app/AutotuneDialogWindow.h"
#include "app/BenchInstrumentsDialog.h"
#include "app/QuorbelDialog.h"
#include "app/Walkthrough.h"
#include "ui/ControlIds.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik {

namespace {

int ButtonOf(const QString& step)
{
    if (step == QLatin1String("start")) return ids::Start;
    if (step == QLatin1String("ptt")) return ids::PttToggle;
    if (step == QLatin1String("write")) return ids::Write;
    return 0;
}

bool IsEnding(const QString& step)
{
    return step == QLatin1String("close") || step == QLatin1String("quit") || step == QLatin1String("exit");
}

void Say(const QString& what)
{
    std::printf("test-drive: %s\n", what.toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

TestDrive::TestDrive(QuorbelDialog& window, CQuorbelDlg& logic, const QString& steps)
    : window_(window), logic_(logic), steps_(steps.split(QLatin1Char(','), Qt::SkipEmptyParts))
{
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, &TestDrive::Next);
}

QStringList TestDrive::Unknown() const
{
    QStringList unknown;
    for (const QString& step : steps_) {
        if (ButtonOf(step) == 0 && !IsEnding(step) && step != QLatin1String("autotune") &&
            step != QLatin1String("autotune-open") && step != QLatin1String("bench"))
            unknown.push_back(step);
    }
    return unknown;
}

void TestDrive::Next()
{
    if (closing_) {
        // The close could not confirm the switch-off and asks the user.
        if (QApplication::activeModalWidget() == nullptr) return;
        timer_.stop();
        Say(QStringLiteral("box open"));
        return;
    }
    if (benchOpening_) {
        if (qobject_cast<BenchInstrumentsDialog*>(QApplication::activeModalWidget()) == nullptr) return;
        Say(QStringLiteral("bench open"));
        benchOpening_ = false;
        nextWhileJobRuns_ = true;
    }
    if (autotune_ == 1) {
        if (auto* dialog = qobject_cast<AutotuneDialogWindow*>(QApplication::activeModalWidget())) {
            if (tuneOnOpen_) {
                ClickWidget(dialog->Control(autotuneids::Start));
                autotune_ = 2;
            } else {
                // Open and idle: the steps after it run inside its loop.
                Say(QStringLiteral("autotune open"));
                autotune_ = 0;
                nextWhileJobRuns_ = true;
            }
        }
        if (autotune_ != 0) return;
    }
    if (autotune_ == 2) {
        if (!logic_.Live().Snapshot().transmitterOn) return;
        Say(QStringLiteral("autotune keyed"));
        autotune_ = 0;
        nextWhileJobRuns_ = true;
    }
    if (!window_.isVisible() || (logic_.JobRunning() && !nextWhileJobRuns_)) return;
    nextWhileJobRuns_ = false;
    if (steps_.isEmpty()) {
        timer_.stop();
        Say(QStringLiteral("done"));
        return;
    }
    const QString step = steps_.takeFirst();
    Say(step);
    if (const int button = ButtonOf(step)) {
        ClickWidget(window_.Control(button));
    } else if (step == QLatin1String("autotune") || step == QLatin1String("autotune-open")) {
        // The dialog is modal: opened from the event loop, this timer goes on inside it.
        autotune_ = 1;
        tuneOnOpen_ = step == QLatin1String("autotune");
        QTimer::singleShot(0, &window_, [this] { window_.MenuAction(ids::MenuAutotune)->trigger(); });
    } else if (step == QLatin1String("bench")) {
        // Modal too: the steps after it run inside its loop.
        benchOpening_ = true;
        QTimer::singleShot(0, &window_, [this] { window_.MenuAction(ids::MenuBenchInstruments)->trigger(); });
    } else if (step == QLatin1String("close")) {
        // From the event loop: this timer is not run again while its own
        // call waits in the close's loops, and it must see the box.
        closing_ = true;
        QTimer::singleShot(0, &window_, [this] { window_.close(); });
    } else if (step == QLatin1String("quit")) {
        timer_.stop();
        // Ends every event loop, the window's too, without closing it.
        QCoreApplication::exit(0);
    } else if (step == QLatin1String("exit")) {
        std::exit(0);
    }
}

}  // namespace trelvik
