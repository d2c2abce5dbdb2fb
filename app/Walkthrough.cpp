/*
 * Plays a fixed list of stages on the main window as a user would and reports each one to the
 * output stream. Run() prepares the screenshot directory, starts the message box answerer and
 * hands over to RunStages(), which clicks a widget and lets WaitFor() turn the event loop until
 * the logic is idle and the status line shows the expected text. The frames the simulated radio
 * gathered are printed and cleared per stage, so each list belongs to one stage. The first stage
 * that misses its status ends the run, and the window is closed either way.
 */
#include "app/Walkthrough.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <string_view>

#include "app/QuorbelDialog.h"
#include "app/UpDownControl.h"
#include "protocol/Frame.h"
#include "sim/SimRadio.h"
#include "ui/ControlIds.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik {

namespace {

}  // namespace

void ClickWidget(QWidget* widget)
{
    // StrongFocus and WheelFocus contain the ClickFocus bit and pass this test; NoFocus and
    // TabFocus do not. So a click on an UpDownControl arrow leaves the focus in the field being
    // edited.
    if (widget->focusPolicy() & Qt::ClickFocus) widget->setFocus(Qt::MouseFocusReason);
    const QPointF local = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The buttons still held after the release are none, hence NoButton here where the press has
    // LeftButton. Both events are needed: an arrow steps on the press, a push button clicks on the
    // release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

Walkthrough::Walkthrough(QuorbelDialog& window, CQuorbelDlg& logic, sim::SimRadio& radio, QString screenshotDir,
                         std::ostream& out)
    : window_(window), logic_(logic), radio_(radio), dir_(std::move(screenshotDir)), out_(out)
{
    answerer_.SetOnAnswer([this](const AnsweredBox& box) {
        out_ << "  message box \"" << box.caption << "\": " << box.text << "\n";
    });
}

std::string Walkthrough::Status() const
{
    return window_.ControlText(ids::StatusLine);
}

void Walkthrough::PrintStatusChange()
{
    const std::string now = Status();
    if (now == printedStatus_) return;
    printedStatus_ = now;
    out_ << "  status: " << now << "\n";
}

// The condition is tested before the clock, so one that holds at once costs no wait, and one that
// comes true during the last pause still counts. The status is polled after each pause of about 10
// ms; a text replaced within one pause is not printed.
bool Walkthrough::WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > bound.count()) return false;
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        // Jobs, timers and repaints of the window go on inside this nested loop. A plain sleep
        // would hold up the very work being waited for.
        pause.exec();
        PrintStatusChange();
    }
    return true;
}

void Walkthrough::PrintFrames()
{
    for (const sim::ReceivedFrame& frame : radio_.Frames()) {
        const CommandSpec* command = FindCommand(frame.Code());
        out_ << "  radio received: " << ToHex(frame.bytes) << "  (" << (command ? command->name : "unknown")
             << (frame.checksumOk ? "" : ", bad checksum") << ")\n";
    }
    radio_.ClearFrames();
}

void Walkthrough::Screenshot(const QString& name)
{
    const QString path = QDir(dir_).filePath(name + QStringLiteral(".png"));
    if (window_.grab().save(path)) {
        out_ << "  screenshot: " << path.toStdString() << "\n";
    } else {
        out_ << "  screenshot could not be saved: " << path.toStdString() << "\n";
    }
    out_.flush();
}

void Walkthrough::Run()
{
    QDir().mkpath(dir_);
    answerer_.Start();
    // exitCode_ starts at 1, so a walkthrough that never gets this far also counts as failed.
    exitCode_ = RunStages() ? 0 : 1;
    out_ << (exitCode_ == 0 ? "walkthrough completed\n" : "walkthrough FAILED\n");
    out_.flush();
    answerer_.Stop();
    window_.close();
}

bool Walkthrough::RunStages()
{
    struct Stage {
        const char* name;
        std::function<void()> act;
        std::string expectedStatus;
        std::function<bool()> alsoExpected;
    };
    auto widget = [this](int id) { return window_.Control(id); };
    // Bands count from 0, so index 1 is F2.
    const int f2 = ids::BandFrequency[1];
    const int f2LowSpin = ids::LowPowerSpin[1];
    const int f2LowField = ids::LowPowerField[1];

    // The status text alone does not prove a stage. "focus-f2" expects the text "read" has already
    // left behind, so it also asks that F2's low power field is enabled and F1's is not.
    const Stage stages[] = {
        {"read", [&] { ClickWidget(widget(ids::Start)); }, text::TuningMode, {}},
        {"focus-f2", [&] { ClickWidget(widget(f2)); }, text::TuningMode,
         [&] { return window_.IsControlEnabled(f2LowField) && !window_.IsControlEnabled(ids::LowPowerField[0]); }},
        {"power-step", [&] { ClickWidget(window_.UpDown(f2LowSpin)->UpButton()); }, "Power adjustment of F2", {}},
        {"ptt-toggle", [&] { ClickWidget(widget(ids::PttToggle)); }, text::StandByMode, {}},
        {"write", [&] { ClickWidget(widget(ids::Write)); }, text::Completed, {}},
    };

    if (!WaitFor([this] { return window_.isVisible(); }, kStageBound)) return false;
    out_ << "stage 0 start\n";
    PrintStatusChange();
    Screenshot(QStringLiteral("00-start"));

    int number = 1;
    for (const Stage& stage : stages) {
        out_ << "stage " << number << " " << stage.name << "\n";
        printedStatus_.clear();  // every stage prints its status texts, even an unchanged one
        stage.act();
        const bool reached = WaitFor(
            [&] {
                return !logic_.JobRunning() && Status() == stage.expectedStatus &&
                       (!stage.alsoExpected || stage.alsoExpected());
            },
            kStageBound);
        PrintStatusChange();
        PrintFrames();
        // A missing live reading is printed but does not fail the stage.
        if (reached && std::string_view(stage.name) == "power-step") {
            // The radio transmits: the demo bench's reading of its carrier
            // comes once the instruments have settled.
            if (WaitFor([&] { return window_.IsControlEnabled(ids::BenchReading); }, kReadingBound)) {
                out_ << "  live reading: " << window_.ControlText(ids::BenchReading) << "\n";
            } else {
                out_ << "  no live reading within " << kReadingBound.count() << " s (no instrument on the demo bench?)\n";
            }
        }
        // The number is padded to two digits, as in "03-power-step". The picture is taken before
        // the check below, so a failed stage leaves one too.
        Screenshot(QStringLiteral("%1-%2").arg(number, 2, 10, QLatin1Char('0')).arg(QLatin1String(stage.name)));
        if (!reached) {
            out_ << "  expected status \"" << stage.expectedStatus << "\" not reached within " << kStageBound.count()
                 << " s\n";
            return false;
        }
        ++number;
    }
    return true;
}

}  // namespace trelvik
