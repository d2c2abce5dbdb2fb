// Tools > Bench instruments on Qt: opened from the window's menu, laid out
// from its template with every text readable, and used with the keyboard
// alone.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include "app/BenchInstrumentsDialog.h"
#include "app/QuorbelDialog.h"
#include "app/QtUiThread.h"
#include "ui/ControlIds.h"
#include "ui/Texts.h"

namespace trelvik {
namespace {

// The file name passed to the parser matters: the bench description refers to the profile as
// "bench-meter", and the dialog lists it as "Bench meter (bench-meter)".
instruments::ProfileSet OneProfile()
{
    instruments::ProfileSet set;
    set.profiles.push_back(instruments::ParseProfile(R"({
      "name": "Bench meter", "identify": { "pattern": "meter" },
      "measurements": { "rf_power": { "query": "MEAS:POW?", "unit": "dBm", "settle_ms": 10, "timeout_ms": 500, "tolerance": 0.1 } },
      "max_input_dbm": 20 })", "bench-meter.json").profile);
    return set;
}

// The window's side: the Tools menu's command opens the dialog over this
// logic, as CQuorbelDlg does.
class OpensBenchDialog : public DlgEvents {
public:
    OpensBenchDialog(QuorbelDialog& window, BenchDialog& logic) : window_(window), logic_(logic) {}
    void OnClicked(int id) override
    {
        if (id == ids::MenuBenchInstruments) opened = window_.RunBenchDialog(logic_);
    }
    void OnSetFocus(int) override {}
    void OnKillFocus(int) override {}
    void OnDeltaPos(int, int) override {}
    void OnSelChange(int) override {}
    // Says that the dialog was run, not that it was accepted: the tests that cancel expect it to
    // be true as well.
    bool opened = false;

private:
    QuorbelDialog& window_;
    BenchDialog& logic_;
};

// There is no SetUp; each test shows the window and opens the dialog through OpenFromMenu, then
// checks the logic once the dialog is gone.
class BenchDialogOnQt : public ::testing::Test {
protected:
    // Opens the dialog from the menu; `use` runs while it is shown.
    void OpenFromMenu(std::function<void(BenchInstrumentsDialog&)> use)
    {
        window.SetEvents(&events);
        window.show();
        bool seen = false;
        // Queued before the menu is triggered, because trigger() returns only after the modal
        // dialog has closed. The callback runs in the dialog's event loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<BenchInstrumentsDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = true;
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
            use(*dialog);
            // Whatever `use` left open is cancelled, so the test ends.
            if (dialog->isVisible()) dialog->reject();
        });
        window.MenuAction(ids::MenuBenchInstruments)->trigger();
        EXPECT_TRUE(seen);
        EXPECT_TRUE(events.opened);
        // The window outlives events, which is declared last and so destroyed first; its pointer
        // is taken back here.
        window.SetEvents(nullptr);
    }

    // Gives an empty string for a null widget or one that is neither a line edit nor a label, so a
    // comparison with real text fails instead of crashing.
    static std::string Text(QWidget* widget)
    {
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
        if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
        return {};
    }

    QtUiThread ui;
    QuorbelDialog window;
    // Only the power meter is described. Its profile is named by the id OneProfile gives, which
    // lets the dialog show it as selected.
    BenchDialog logic{ui, [] {
                          BenchDescription bench;
                          bench[BenchRole::PowerMeter] = {"TCPIP::10.0.0.5::5025::SOCKET", "bench-meter", 30.0};
                          return bench;
                      }(),
                      OneProfile(), 440e6};
    OpensBenchDialog events{window, logic};
};

TEST_F(BenchDialogOnQt, OpensFromTheToolsMenuWithItsControlsAndTheBench)
{
    OpenFromMenu([&](BenchInstrumentsDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle().toStdString(), kBenchDialogCaption);
        const QRect inside = dialog.rect();
        for (const ControlTemplate& c : BenchDialogControls()) {
            // Controls with the id -1 cannot be told apart by id; their labels are checked in the
            // second loop.
            if (c.id == -1) continue;
            SCOPED_TRACE(c.id);
            QWidget* widget = dialog.Control(c.id);
            ASSERT_NE(widget, nullptr);
            EXPECT_TRUE(inside.contains(widget->geometry())) << "outside the dialog";
            // Every text reads in full in its box.
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                QString shown = button->text();
                // The ampersand marks the access key and is not drawn, so it is removed before
                // measuring: "&Test" takes the width of "Test". The 8 pixels leave room for the
                // button's edges.
                shown.remove(QLatin1Char('&'));
                EXPECT_LE(button->fontMetrics().horizontalAdvance(shown) + 8, button->width()) << shown.toStdString();
            }
        }
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            // A label without the property reads as 0 and is skipped too, so this loop covers just
            // the template's labels without an id of their own.
            if (label->property("controlId").toInt() != -1) continue;
            QString shown = label->text();
            shown.remove(QLatin1Char('&'));
            EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width()) << shown.toStdString();
            // An access key moves to the field after it.
            if (label->text().contains(QLatin1Char('&'))) {
                // Without a buddy, the label's access key would have no field to move the focus
                // to.
                EXPECT_NE(label->buddy(), nullptr) << shown.toStdString();
            }
        }
        EXPECT_EQ(Text(dialog.Control(benchids::Resource[0])), "TCPIP::10.0.0.5::5025::SOCKET");
        EXPECT_EQ(Text(dialog.Control(benchids::Loss[0])), "30");
        auto* profiles = qobject_cast<QComboBox*>(dialog.Control(benchids::Profile[0]));
        ASSERT_NE(profiles, nullptr);
        EXPECT_EQ(profiles->currentText().toStdString(), "Bench meter (bench-meter)");
        EXPECT_EQ(QApplication::focusWidget(), dialog.Control(benchids::Resource[0]));
    });
    // Nothing in the callback closes the dialog, so OpenFromMenu rejects it, and that must not
    // count as OK.
    EXPECT_FALSE(logic.Accepted());
}

TEST_F(BenchDialogOnQt, KeyboardAlone_TabReachesTheFieldsInOrder_EnterIsOk)
{
    OpenFromMenu([&](BenchInstrumentsDialog& dialog) {
        // Resource, profile, loss, Test of the power meter, then the counter's resource.
        const int chain[] = {benchids::Resource[0], benchids::Profile[0], benchids::Loss[0], benchids::Test[0],
                             benchids::Resource[1]};
        // Each field is checked before Tab is pressed on it. The fifth Tab leaves the counter's
        // resource, so the access key below has to bring the focus back from further along.
        for (int id : chain) {
            EXPECT_EQ(QApplication::focusWidget(), dialog.Control(id)) << id;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // Alt+L: the power meter's path loss.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
        ASSERT_EQ(QApplication::focusWidget(), dialog.Control(benchids::Loss[0]));
        auto* loss = qobject_cast<QLineEdit*>(dialog.Control(benchids::Loss[0]));
        // With the old "30" selected, typing replaces it instead of adding to it.
        loss->selectAll();
        QTest::keyClicks(loss, "20.5");
        QTest::keyClick(loss, Qt::Key_Return);
    });
    ASSERT_TRUE(logic.Accepted());
    // 20.5 has an exact binary form, so comparing for equality holds.
    EXPECT_EQ(logic.Result()[BenchRole::PowerMeter].pathLossDb, 20.5);
}

TEST_F(BenchDialogOnQt, EscapeCancels)
{
    OpenFromMenu([&](BenchInstrumentsDialog& dialog) {
        // Sent to a field rather than to the dialog, so Escape has to work from where the user is
        // typing.
        QTest::keyClick(dialog.Control(benchids::Resource[0]), Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
    });
    EXPECT_FALSE(logic.Accepted());
}

}  // namespace
}  // namespace trelvik
