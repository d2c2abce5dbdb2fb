#pragma once
// The demo's scripted walkthrough: drives the real widgets of the window
// against the simulated radio (START, focus on F2's frequency field, a power
// spin step, PTT Toggle, WRITE), prints each status text and every frame the
// radio received, saves a screenshot of the window at each stage, answers any
// message box, and closes the window. Each stage must reach its status text
// within a bound, or the walkthrough stops there and fails.

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "app/MessageBoxAnswerer.h"

namespace trelvik {

class CQuorbelDlg;
class QuorbelDialog;
namespace sim {
class SimRadio;
}

class Walkthrough : public QObject {
    Q_OBJECT
public:
    Walkthrough(QuorbelDialog& window, CQuorbelDlg& logic, sim::SimRadio& radio, QString screenshotDir,
                std::ostream& out);

    // Runs every stage (inside the window's event loop), then closes the window.
    void Run();
    // 0 when every stage reached its status text, 1 otherwise.
    int ExitCode() const { return exitCode_; }

    // How long a stage may take to reach its status text.
    static constexpr std::chrono::seconds kStageBound{20};
    // The live reading after the power step: the demo bench settles in well under a second.
    static constexpr std::chrono::seconds kReadingBound{5};

private:
    bool RunStages();
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound);
    void PrintFrames();
    void Screenshot(const QString& name);
    std::string Status() const;
    // Prints the status text when it differs from the one printed last.
    void PrintStatusChange();

    QuorbelDialog& window_;
    CQuorbelDlg& logic_;
    sim::SimRadio& radio_;
    QString dir_;
    std::ostream& out_;
    MessageBoxAnswerer answerer_;
    std::string printedStatus_;
    int exitCode_ = 1;
};

// Presses and releases the left mouse button over the middle of `widget`,
// giving it the focus first as a click does when its policy allows.
void ClickWidget(QWidget* widget);

}  // namespace trelvik
