#pragma once
// For process-level tests only (the hidden option --test-drive STEPS): takes
// the window through the given steps without a user, each once the job the
// step before started has ended, and reports on standard output, so a test
// can put the radio's transmitter on and then end the program the way it
// wants to test. Steps, comma-separated:
//   start, ptt, write  click that button
//   autotune           open Tools > Auto-tune and press Start; the next step
//                      comes once the tune has keyed the radio
//                      ("test-drive: autotune keyed"), the tune still running
//   autotune-open      open Tools > Auto-tune and leave it idle ("test-drive:
//                      autotune open")
//   bench              open Tools > Bench instruments; the next step comes
//                      once it is shown ("test-drive: bench open")
//   close              close the window, as its close button does; should
//                      the window stay and ask the user, "test-drive: box
//                      open" once the box is shown
//   quit               end the event loops (QCoreApplication::exit) without
//                      closing the window
//   exit               call exit(0) from inside the event loop
// Before each step it prints "test-drive: STEP", after the last one
// "test-drive: done".

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace trelvik {

class CQuorbelDlg;
class QuorbelDialog;

class TestDrive : public QObject {
    Q_OBJECT
public:
    TestDrive(QuorbelDialog& window, CQuorbelDlg& logic, const QString& steps);

    // Steps that are not one of the above, empty when all are known.
    QStringList Unknown() const;

    void Start() { timer_.start(); }

private:
    void Next();

    QuorbelDialog& window_;
    CQuorbelDlg& logic_;
    QStringList steps_;
    QTimer timer_;
    // The autotune step: 0 none, 1 the dialog opening, 2 its tune started.
    int autotune_ = 0;
    bool tuneOnOpen_ = true;  // "autotune" starts the tune, "autotune-open" leaves the dialog idle
    bool nextWhileJobRuns_ = false;
    bool benchOpening_ = false;
    bool closing_ = false;
};

}  // namespace trelvik
