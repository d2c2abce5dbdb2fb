// The Qt view on its own, against a DlgEvents that records what reaches the
// logic: layout from the template, keys, focus notifications, up-downs,
// message boxes and closing.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/MessageBoxAnswerer.h"
#include "app/QuorbelDialog.h"
#include "app/UpDownControl.h"
#include "ui/CQuorbelDlg.h"
#include "ui/ControlIds.h"
#include "ui/DialogTemplate.h"

namespace trelvik {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Every notification as a line: "click 1000", "set 1061", "kill 1061",
// "delta 1064 +1", "sel 1383"; Line() writes one for an expectation.
std::string Line(const char* what, int id, const char* suffix = "")
{
    // The suffix brings its own leading space: Line("delta", 1064, " +1") gives "delta 1064 +1".
    return std::string(what) + " " + std::to_string(id) + suffix;
}

// Writes the notifications down in order of arrival. The two hooks let a test act as the logic
// would from inside a notification, for instance by opening a message box; left unset, they do
// nothing.
class RecordingEvents : public DlgEvents {
public:
    void OnClicked(int id) override { log.push_back("click " + std::to_string(id)); }
    void OnSetFocus(int id) override { log.push_back("set " + std::to_string(id)); }
    void OnKillFocus(int id) override
    {
        log.push_back("kill " + std::to_string(id));
        // The hook runs between the two kill lines, so whatever else is notified while the handler
        // is busy lands between them and shows up as a wrong order.
        if (onKill) onKill(id);
        log.push_back("kill done " + std::to_string(id));
    }
    void OnDeltaPos(int id, int delta) override
    {
        // std::to_string writes the minus sign itself but no plus, so only positive steps get one:
        // 1 becomes " +1" and -1 becomes " -1".
        log.push_back("delta " + std::to_string(id) + (delta > 0 ? " +" : " ") + std::to_string(delta));
        if (onDelta) onDelta(id);
    }
    void OnSelChange(int id) override { log.push_back("sel " + std::to_string(id)); }

    std::vector<std::string> log;
    std::function<void(int)> onKill;
    std::function<void(int)> onDelta;
};

// The template's tab stops that can take the focus once every control is
// enabled (the hidden lists never can), in template order.
std::vector<int> ReachableTabStops()
{
    std::vector<int> ids;
    for (const ControlTemplate& c : DialogControls()) {
        // Whether a control is enabled is not looked at here, so the list matches a walk with Tab
        // only after EnableAll.
        if (c.tabStop && c.visible) ids.push_back(c.id);
    }
    return ids;
}

// Gives each test a new window wired to a recorder, shown, active and with an empty log. Most
// controls are still disabled at that point, so tests that need them call EnableAll first.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog.SetEvents(&events);
        dialog.show();
        dialog.activateWindow();
        // Focus checks depend on an active window, since QApplication::focusWidget() is null
        // without one. A failure here is fatal, and the test body is then not run.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // Drops whatever was logged while the window came up, so a test's expectations begin with
        // its own actions.
        events.log.clear();
    }

    void EnableAll()
    {
        for (const ControlTemplate& c : DialogControls()) {
            // Controls with the id -1 share that number and cannot be looked up by it. Hidden
            // lists are enabled too, but stay hidden.
            if (c.id != -1) dialog.EnableControl(c.id, true);
        }
    }

    int FocusedId() const
    {
        QWidget* focused = QApplication::focusWidget();
        // Returns 0 when nothing has the focus, and also when the focused widget carries no
        // controlId, because an unset property converts to 0.
        return focused ? focused->property("controlId").toInt() : 0;
    }

    // Null when the control is not a line edit, so pass only ids of edit fields.
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(dialog.Control(id)); }

    // Runs `check` on the message box that opens next, inside its own loop;
    // `seen` tells whether one opened.
    static void WithNextBox(bool& seen, std::function<void(QMessageBox&)> check)
    {
        seen = false;
        // The callback waits in the event queue until a loop runs, and the next loop is the
        // message box's own, so call this right before the box is opened. `seen` is held by
        // reference and must outlive the box.
        QTimer::singleShot(0, [&seen, check = std::move(check)] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failed assertion here leaves only the callback, so `seen` stays false and the
            // test's own check on it fails as well.
            ASSERT_NE(box, nullptr);
            seen = true;
            check(*box);
        });
    }

    QuorbelDialog dialog;
    RecordingEvents events;
};

// ---- layout and initial state ----

TEST_F(DialogTest, Template_EveryControlHasItsIdPlaceTextAndInitialState)
{
    // Controls with the id -1 can't be fetched through Control(), so they are gathered here and
    // matched by their text below. The view has to set the -1 explicitly, since a missing property
    // would read as 0.
    std::vector<QWidget*> unnumbered;
    for (QObject* child : dialog.children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && widget->property("controlId").toInt() == -1) unnumbered.push_back(widget);
    }

    for (const ControlTemplate& c : DialogControls()) {
        SCOPED_TRACE(std::string("control ") + std::to_string(c.id) + " \"" + c.text + "\"");
        const QRect expected = dialog.ToPixels(c.x, c.y, c.w, c.h);
        QWidget* widget = nullptr;
        if (c.id != -1) {
            widget = dialog.Control(c.id);
            ASSERT_NE(widget, nullptr);
            EXPECT_EQ(widget->objectName().toStdString(), std::to_string(c.id));
        } else {
            for (QWidget* w : unnumbered) {
                const bool sameText = (qobject_cast<QLabel*>(w) && qobject_cast<QLabel*>(w)->text() == c.text) ||
                                      (qobject_cast<QGroupBox*>(w) && qobject_cast<QGroupBox*>(w)->title() == c.text);
                // The top edge tells apart controls that show the same text. The other edges are
                // left out of the match, so a wrong left edge or size is reported by the geometry
                // checks below and not as a missing control.
                if (sameText && w->geometry().top() == expected.top()) widget = w;
            }
            ASSERT_NE(widget, nullptr);
        }
        EXPECT_EQ(widget->property("controlId").toInt(), c.id);
        EXPECT_EQ(widget->isEnabled(), c.enabled);
        EXPECT_EQ(widget->isHidden(), !c.visible);
        // Tests the one bit and not the whole policy, because policies such as Qt::StrongFocus
        // contain Qt::TabFocus along with others.
        EXPECT_EQ(static_cast<bool>(widget->focusPolicy() & Qt::TabFocus), c.tabStop);

        switch (c.kind) {
        case ControlKind::PushButton: {
            auto* button = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), c.text);
            // Qt makes push buttons in a dialog auto-default unless told otherwise, and Enter
            // would then press one. The test of Enter outside the frequency fields relies on this
            // being off.
            EXPECT_FALSE(button->autoDefault());
            EXPECT_FALSE(button->isDefault());
            EXPECT_EQ(button->geometry(), expected);
            break;
        }
        case ControlKind::Static: {
            auto* label = qobject_cast<QLabel*>(widget);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->text(), c.text);
            EXPECT_EQ(static_cast<bool>(label->alignment() & Qt::AlignHCenter), c.centred);
            EXPECT_EQ(label->geometry(), expected);
            break;
        }
        case ControlKind::GroupBox:
            ASSERT_NE(qobject_cast<QGroupBox*>(widget), nullptr);
            EXPECT_EQ(widget->geometry(), expected);
            break;
        case ControlKind::Edit: {
            auto* edit = qobject_cast<QLineEdit*>(widget);
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->isReadOnly(), c.readOnly);
            // A maxChars of 0 means the template sets no limit; the expected value is then
            // whatever a new QLineEdit starts with.
            EXPECT_EQ(edit->maxLength(), c.maxChars > 0 ? c.maxChars : QLineEdit().maxLength());
            EXPECT_EQ(static_cast<bool>(edit->alignment() & Qt::AlignHCenter), c.centred);
            EXPECT_EQ(edit->geometry(), expected);
            break;
        }
        case ControlKind::UpDown: {
            auto* upDown = qobject_cast<UpDownControl*>(widget);
            ASSERT_NE(upDown, nullptr);
            EXPECT_EQ(upDown->geometry(), expected);
            // The arrows must not accept the focus, or a click on one would take it from the field
            // being edited and set off that field's kill-focus.
            EXPECT_EQ(upDown->UpButton()->focusPolicy(), Qt::NoFocus);
            EXPECT_EQ(upDown->DownButton()->focusPolicy(), Qt::NoFocus);
            break;
        }
        case ControlKind::DropList: {
            auto* list = qobject_cast<QComboBox*>(widget);
            ASSERT_NE(list, nullptr);
            // Only the corner is compared, so the list's width and height may differ from the
            // template's rectangle.
            EXPECT_EQ(list->geometry().topLeft(), expected.topLeft());
            std::vector<std::string> items;
            for (int i = 0; i < list->count(); ++i) items.push_back(list->itemText(i).toStdString());
            // The order counts as much as the texts, since items are selected by index: index 9 is
            // "5.3", which the list test further down relies on.
            EXPECT_THAT(items, ElementsAre("-12.5", "-11.9", "-11.5", "-11.1", "-10.4", "-9.5", "-9.1", "-8.9", "5.0",
                                           "5.3", "5.5", "5.8", "6.2", "6.7", "6.9", "7.0"));
            break;
        }
        // These kinds are spelled out instead of using a default, so a compiler that checks
        // switches over enums can point out a kind added later.
        case ControlKind::CheckBox:
        case ControlKind::Table:
        case ControlKind::ProgressBar: ADD_FAILURE() << c.id << ": the main window has no such control"; break;
        }
    }
}

// Every text of the window reads in full at the desktop's font, and at a
// larger one: ctest runs this again with QT_FONT_DPI 120 and 192 (the font
// 1.25 and 2 times as large) and with QT_SCALE_FACTOR 1.25 and 2. A static
// text, a group box title and a button text fit their control, and no other
// control lies over a static text. The status line and PTT Toggle are
// checked with every text they show.
TEST_F(DialogTest, Texts_EveryOneFitsItsControlAndNothingCoversIt)
{
    const auto children = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Collects the names of the visible direct children that touch `area`. Group boxes are passed
    // over because their frames are meant to surround other controls; `except` is the label
    // itself, which would otherwise always be found.
    auto covering = [&](const QRect& area, const QWidget* except) {
        std::vector<std::string> over;
        for (QWidget* w : children) {
            if (w == except || w->isHidden() || qobject_cast<QGroupBox*>(w)) continue;
            if (w->geometry().intersects(area)) over.push_back(w->objectName().toStdString() + " " + w->metaObject()->className());
        }
        return over;
    };

    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        std::vector<QString> texts{label->text()};
        if (label == dialog.Control(ids::StatusLine)) {
            texts.clear();
            for (const char* t : text::StatusTexts) texts.emplace_back(QString::fromUtf8(t));
        }
        for (const QString& shown : texts) {
            SCOPED_TRACE("\"" + shown.toStdString() + "\"");
            // A tab divides a text into columns of equal width: "A\tB" in a label 200 pixels wide
            // is checked as two texts with 100 pixels each. A text without a tab has the whole
            // width.
            const QStringList parts = shown.split(QLatin1Char('\t'));
            const QRect area = label->geometry();
            const int columnWidth = area.width() / static_cast<int>(parts.size());
            EXPECT_LE(label->fontMetrics().height(), area.height());
            for (qsizetype i = 0; i < parts.size(); ++i) {
                const int needed = label->fontMetrics().horizontalAdvance(parts[i]);
                EXPECT_LE(needed, columnWidth) << parts[i].toStdString();
                // Where the text is drawn, nothing else may be.
                const int columnLeft = area.left() + columnWidth * static_cast<int>(i);
                // Works out where the glyphs begin: a text 60 pixels wide centred in a column of
                // 100 starts 20 pixels in, any other starts at the column's left edge.
                const int left = (label->alignment() & Qt::AlignHCenter) ? columnLeft + (columnWidth - needed) / 2
                                                                          : columnLeft;
                // Only the strip the text really uses is tested, so another control may lie over
                // an empty part of the label.
                const QRect drawn(left, area.top(), needed, label->fontMetrics().height());
                EXPECT_THAT(covering(drawn, label), IsEmpty()) << parts[i].toStdString();
            }
        }
    }

    for (QGroupBox* box : dialog.findChildren<QGroupBox*>()) {
        SCOPED_TRACE(box->title().toStdString());
        // The style option is filled in by hand because QGroupBox keeps its own initStyleOption
        // protected.
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.textAlignment = box->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        // Asks the style where it would draw the title and wants all of that inside the box, so a
        // title that is too wide or too high fails.
        EXPECT_TRUE(box->rect().contains(title)) << "title " << title.width() << " wide in a box " << box->width();
    }

    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        std::vector<QString> texts{button->text()};
        if (button == dialog.Control(ids::PttToggle)) {
            // The button's caption changes while the program runs, so the widest of its three
            // texts decides whether the button is large enough.
            texts = {QString::fromUtf8(text::PttToggle), QString::fromUtf8(text::PttOnText),
                     QString::fromUtf8(text::PttOffText)};
        }
        // Margin and frame take up room on both sides, hence the factor of two: a margin of 4 and
        // a frame of 2 leave the text 12 pixels less than the button's width.
        const int margins = 2 * (button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                                 button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
        for (const QString& shown : texts) {
            EXPECT_LE(button->fontMetrics().horizontalAdvance(shown) + margins, button->width()) << shown.toStdString();
        }
    }
}

TEST_F(DialogTest, Window_HasCaptionTemplateSizeIconAndBoldBlueStatusLine)
{
    EXPECT_EQ(dialog.windowTitle().toStdString(), "KT610R/ZMX72q/W5 Trelvik V02.00");
    // The template's client area under the menu bar.
    EXPECT_GT(dialog.MenuBarHeight(), 0);
    // The template's client area is 312 by 283 dialog units. Only the size is taken, since
    // ToPixels also shifts the top down by the menu bar, which the next line adds by itself.
    const QSize client = dialog.ToPixels(0, 0, 312, 283).size();
    EXPECT_EQ(dialog.size(), QSize(client.width(), dialog.MenuBarHeight() + client.height()));
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(dialog.font().pointSize(), 9);

    auto* status = qobject_cast<QLabel*>(dialog.Control(ids::StatusLine));
    EXPECT_EQ(status->text().toStdString(), "Click the START Button.");
    EXPECT_TRUE(status->font().bold());
    EXPECT_EQ(status->font().family(), dialog.font().family());
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(0, 0, 255));

    // Only the status line is set apart.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label == status) continue;
        EXPECT_FALSE(label->font().bold()) << label->text().toStdString();
        EXPECT_NE(label->palette().color(QPalette::WindowText), QColor(0, 0, 255)) << label->text().toStdString();
    }
}

// Four horizontal units make one average character width and eight vertical units one character
// height. The horizontal base is a fraction and gets rounded; the vertical one is a whole number.
TEST_F(DialogTest, DialogUnits_ScaleByQuarterAverageWidthAndEighthHeight)
{
    const double bx = dialog.BaseUnitX();
    const int by = dialog.BaseUnitY();
    EXPECT_GT(bx, 3);
    EXPECT_GT(by, 8);
    const int x = static_cast<int>(std::lround(bx));
    // Below the menu bar.
    const int top = dialog.MenuBarHeight();
    // The left edge is 4 units and the right edge 12, each rounded by itself. With a base of 7.2
    // they fall at 7 and 22, a width of 15, where rounding the width of 14.4 directly would give
    // 14.
    EXPECT_EQ(dialog.ToPixels(4, 8, 8, 16), QRect(x, top + by, static_cast<int>(std::lround(3 * bx)) - x, 2 * by));
    // Edges are rounded one by one, so neighbours never overlap or gap.
    const QRect left = dialog.ToPixels(1, 1, 3, 3);
    const QRect right = dialog.ToPixels(4, 1, 3, 3);
    // QRect::right() is the last column inside the rectangle, so a neighbour that touches it
    // begins one further on.
    EXPECT_EQ(left.right() + 1, right.left());
}

TEST_F(DialogTest, Resize_MovesNoControl)
{
    std::vector<QRect> before;
    // Every control; the menu bar spans the window as it grows.
    auto widgets = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    widgets.removeAll(static_cast<QWidget*>(dialog.MenuBar()));
    for (QWidget* w : widgets) before.push_back(w->geometry());
    dialog.resize(dialog.width() + 300, dialog.height() + 200);
    // Lets any layout work the resize has queued run first; comparing straight away could miss a
    // control that moves a moment later.
    QApplication::processEvents();
    for (qsizetype i = 0; i < widgets.size(); ++i) EXPECT_EQ(widgets[i]->geometry(), before[static_cast<std::size_t>(i)]);
}

TEST_F(DialogTest, Show_GivesTheFocusToStart)
{
    EXPECT_EQ(FocusedId(), ids::Start);
}

TEST_F(DialogTest, TabOrder_WithEveryControlEnabled_FollowsTheTemplateTabStops)
{
    EnableAll();
    dialog.SetControlFocus(ids::Start);
    const std::vector<int> expected = ReachableTabStops();
    // The walk starts at START, so the comparison also requires START to be the template's first
    // reachable tab stop.
    std::vector<int> walked{FocusedId()};
    for (std::size_t i = 1; i < expected.size(); ++i) {
        // The key goes to whichever control has the focus at that moment, so one wrong step shifts
        // the rest of the walk and shows in the comparison.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.push_back(FocusedId());
    }
    EXPECT_THAT(walked, ElementsAreArray(expected));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(FocusedId(), ids::Start) << "Tab after the last tab stop wraps to the first";
}

TEST_F(DialogTest, TabOrder_DisabledAndHiddenControlsAreSkipped)
{
    // At start-up only START is enabled among the tab stops.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // With a single tab stop to choose from, Tab comes round to the same control.
    EXPECT_EQ(FocusedId(), ids::Start);

    dialog.EnableControl(ids::VctcxoFrequency, true);
    // This list is enabled but still hidden, so Tab has to pass it by: the walk below goes from
    // START to the VCTCXO field and straight back.
    dialog.EnableControl(ids::LowPowerList[0], true);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(FocusedId(), ids::VctcxoFrequency);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(FocusedId(), ids::Start);
}

// ---- keys ----

TEST_F(DialogTest, EnterInAFrequencyField_MovesTheFocusAsTabDoes)
{
    EnableAll();
    const std::vector<int> order = ReachableTabStops();
    for (int field : ids::FrequencyField) {
        SCOPED_TRACE("field " + std::to_string(field));
        const auto at = std::find(order.begin(), order.end(), field) - order.begin();
        const int next = order[(at + 1) % order.size()];
        // The size is added before the 1 is taken away so that the first entry doesn't go below
        // zero: with 20 stops, index 0 gives 19. For the next stop, index 19 wraps to 0 in the
        // same way.
        const int previous = order[(at + order.size() - 1) % order.size()];

        dialog.SetControlFocus(field);
        events.log.clear();
        // The main Enter key arrives as Key_Return and the keypad's as Key_Enter, so both are
        // tried. The focus is put back on the field before each key.
        QTest::keyClick(Edit(field), Qt::Key_Return);
        EXPECT_EQ(FocusedId(), next);
        // The field loses the focus, so the logic validates it, before the
        // next control is told it has the focus.
        ASSERT_GE(events.log.size(), 2u);
        EXPECT_EQ(events.log[0], "kill " + std::to_string(field));

        dialog.SetControlFocus(field);
        QTest::keyClick(Edit(field), Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(FocusedId(), next) << "keypad Enter";

        dialog.SetControlFocus(field);
        QTest::keyClick(Edit(field), Qt::Key_Return, Qt::ShiftModifier);
        EXPECT_EQ(FocusedId(), previous) << "Shift+Enter";
    }
}

TEST_F(DialogTest, EnterOutsideTheFrequencyFields_DoesNothing)
{
    EnableAll();
    // Takes in both buttons and power or pot fields: a button must not be pressed by Enter, and a
    // field that isn't a frequency field must not pass the focus on.
    for (int id : {ids::Start, ids::Write, ids::PttToggle, ids::Pot, ids::LowPowerField[1], ids::HighPowerField[4]}) {
        SCOPED_TRACE("control " + std::to_string(id));
        dialog.SetControlFocus(id);
        // Moving the focus writes to the log itself, so the log is cleared after the move and
        // before the keys.
        events.log.clear();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(FocusedId(), id);
        EXPECT_THAT(events.log, IsEmpty()) << "no button pressed, no focus moved";
    }
    EXPECT_TRUE(dialog.isVisible());
}

// QDialog by default answers Escape with reject(), which ends the dialog and emits finished. The
// spy and the close handler are both watched, so an ending by either way is noticed.
TEST_F(DialogTest, Escape_NeverClosesTheWindow)
{
    bool closeHandlerRan = false;
    dialog.SetCloseHandler([&] { closeHandlerRan = true; });
    EnableAll();
    QSignalSpy finished(&dialog, &QDialog::finished);
    for (int id : {ids::Start, ids::BandFrequency[1], ids::Pot}) {
        dialog.SetControlFocus(id);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_EQ(FocusedId(), id);
    }
    // The key is also sent to the window itself, the case where no child gets to handle it first.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_FALSE(closeHandlerRan);
}

TEST_F(DialogTest, CloseButton_RunsTheCloseHandlerOnceThenEndsTheWindow)
{
    int closeHandlerRuns = 0;
    // The handler closes the window again while the first close is still waiting for it. That
    // inner call must not run the handler a second time, or it would recurse.
    dialog.SetCloseHandler([&] {
        ++closeHandlerRuns;
        // A second close while the first one waits for the logic.
        dialog.close();
    });
    QSignalSpy finished(&dialog, &QDialog::finished);
    EXPECT_TRUE(dialog.close());
    EXPECT_EQ(closeHandlerRuns, 1);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 1);

    // Nothing reaches the logic any more.
    dialog.show();
    // Write is disabled at start-up, and a click on it would then be silent anyway. Enabling it
    // first makes the empty log show that the closed window no longer passes notifications on.
    dialog.EnableControl(ids::Write, true);
    qobject_cast<QPushButton*>(dialog.Control(ids::Write))->click();
    EXPECT_THAT(events.log, IsEmpty());
}

// ---- the menu bar ----

// Qt's text of a menu or command, without its access key's '&'.
std::string Shown(const QString& text)
{
    QString shown = text;
    // Removes all ampersands, so "&File" becomes "File".
    shown.remove(QLatin1Char('&'));
    return shown.toStdString();
}

TEST_F(DialogTest, MenuBar_FileToolsHelpAboveTheControlsWithTheirCommandsAndKeys)
{
    QMenuBar* bar = dialog.MenuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->geometry().top(), 0);
    EXPECT_EQ(bar->height(), dialog.MenuBarHeight());
    for (const ControlTemplate& c : DialogControls()) {
        // QRect::bottom() is the last row inside the bar: for a bar 25 pixels high it is 24, and
        // controls may begin at 25.
        EXPECT_GE(dialog.ToPixels(c.x, c.y, c.w, c.h).top(), bar->geometry().bottom() + 1) << c.id;
    }

    std::vector<std::string> menus;
    std::vector<std::string> commands;
    for (QAction* menu : bar->actions()) {
        menus.push_back(Shown(menu->text()));
        for (QAction* command : menu->menu()->actions()) {
            commands.push_back(Shown(command->text()) + (command->shortcut().isEmpty() ? "" : " " + command->shortcut().toString().toStdString()) +
                               (command->isCheckable() ? " [check]" : "") + (command->isEnabled() ? "" : " (disabled)"));
        }
    }
    EXPECT_THAT(menus, ElementsAre("File", "Tools", "Help"));
    EXPECT_THAT(commands, ElementsAre("Save block as\u2026 Ctrl+S (disabled)", "Load block\u2026 Ctrl+O (disabled)",
                                      "Open backups folder", "Open reports folder", "History\u2026", "Verify after write [check]", "Show transcript",
                                      "Bench instruments\u2026", "Auto-tune\u2026",
                                      "Log live reading to CSV\u2026 [check]", "About Trelvik"));
    EXPECT_FALSE(dialog.MenuAction(ids::MenuVerifyAfterWrite)->isChecked());
}

TEST_F(DialogTest, MenuCommands_ReachTheLogicByIdOnlyWhenEnabled)
{
    // Load block starts out disabled, and its shortcut must be just as dead as the menu entry.
    QTest::keyClick(&dialog, Qt::Key_O, Qt::ControlModifier);
    EXPECT_THAT(events.log, IsEmpty()) << "Load block waits for a read";

    // Menu commands are enabled through the same call and by the same kind of id as the window's
    // controls, and their clicks arrive through OnClicked too.
    dialog.EnableControl(ids::MenuLoadBlock, true);
    dialog.EnableControl(ids::MenuSaveBlockAs, true);
    EXPECT_TRUE(dialog.IsControlEnabled(ids::MenuLoadBlock));
    // Sent to the START button and not the window, to show that the shortcuts work while a control
    // has the focus.
    QTest::keyClick(dialog.Control(ids::Start), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(dialog.Control(ids::Start), Qt::Key_S, Qt::ControlModifier);
    dialog.MenuAction(ids::MenuAbout)->trigger();
    EXPECT_THAT(events.log, ElementsAre(Line("click", ids::MenuLoadBlock), Line("click", ids::MenuSaveBlockAs),
                                        Line("click", ids::MenuAbout)));

    // The check mark is the logic's to set.
    dialog.CheckMenuItem(ids::MenuVerifyAfterWrite, true);
    EXPECT_TRUE(dialog.MenuAction(ids::MenuVerifyAfterWrite)->isChecked());
    EXPECT_EQ(FocusedId(), ids::Start) << "a command leaves the focus where it was";
}

TEST_F(DialogTest, AltWithAMenusLetter_OpensThatMenu)
{
    QTest::keyClick(&dialog, Qt::Key_T, Qt::AltModifier);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(Shown(popup->title()), "Tools");
    // An open menu holds on to mouse and keyboard input, so it is closed before the window is
    // looked at.
    popup->close();
    EXPECT_TRUE(dialog.isVisible());
}

// ---- notifications ----

TEST_F(DialogTest, Buttons_ClickNotifiesOnlyWhenEnabled)
{
    QTest::mouseClick(dialog.Control(ids::Start), Qt::LeftButton);
    // Write is still disabled here, so this click must neither be notified nor move the focus away
    // from START.
    QTest::mouseClick(dialog.Control(ids::Write), Qt::LeftButton);
    EXPECT_THAT(events.log, ElementsAre(Line("click", ids::Start)));
    EXPECT_EQ(FocusedId(), ids::Start);
}

// The logic validates a field when it loses the focus and may show a box while doing so. The next
// control's set-focus has to wait until that handler is finished, or the logic would see the two
// overlap.
TEST_F(DialogTest, FocusMove_KillFocusRunsToItsEndBeforeSetFocus)
{
    EnableAll();
    // The box runs a modal loop with nobody there to press OK; without the answerer,
    // ShowMessageBox would not return.
    MessageBoxAnswerer answerer;
    answerer.Start();
    // The losing field's handler opens a modal box, as a validation does;
    // the box takes the focus away and gives it back meanwhile.
    events.onKill = [&](int id) {
        // Limited to the F2 field, so that no other field losing the focus opens a box.
        if (id == ids::BandFrequency[1]) dialog.ShowMessageBox("rejected", "Frequency Error", MessageIcon::Exclamation);
    };
    dialog.SetControlFocus(ids::BandFrequency[1]);
    events.log.clear();

    QTest::mouseClick(dialog.Control(ids::BandFrequency[2]), Qt::LeftButton);
    EXPECT_THAT(events.log, ElementsAre(Line("kill", ids::BandFrequency[1]),
                                        Line("kill done", ids::BandFrequency[1]),
                                        Line("set", ids::BandFrequency[2])));
    EXPECT_EQ(answerer.Answered().size(), 1u);
    // Once the window is active again the focus is where the click put it,
    // and coming back into the window is no new focus change.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_EQ(FocusedId(), ids::BandFrequency[2]);
    // Still the same three lines: the window becoming active again must not add a second set-focus
    // for the clicked field.
    EXPECT_EQ(events.log.size(), 3u);
}

TEST_F(DialogTest, SetControlFocus_NotifiesBothSidesBeforeReturning)
{
    EnableAll();
    // START has the focus up to here, yet the expected log opens with this field's set-focus: a
    // button losing the focus is not reported as a kill-focus.
    dialog.SetControlFocus(ids::BandFrequency[0]);
    dialog.SetControlFocus(ids::LowPowerField[0]);
    // Qt sends FocusOut before FocusIn, synchronously inside setFocus.
    EXPECT_THAT(events.log, ElementsAre(Line("set", ids::BandFrequency[0]),
                                        Line("kill", ids::BandFrequency[0]),
                                        Line("kill done", ids::BandFrequency[0]),
                                        Line("set", ids::LowPowerField[0])));
}

TEST_F(DialogTest, SetControlFocus_OnAnEdit_LeavesNoSelection)
{
    EnableAll();
    dialog.SetControlText(ids::LowPowerField[1], "2.50");
    dialog.SetControlFocus(ids::LowPowerField[1]);
    // Stands in for the selection a user may have made. The field already has the focus, so the
    // next call moves nothing and must still clear the selection.
    Edit(ids::LowPowerField[1])->selectAll();
    // A spin step focuses its field again, which may already have the focus.
    dialog.SetControlFocus(ids::LowPowerField[1]);
    EXPECT_FALSE(Edit(ids::LowPowerField[1])->hasSelectedText());
    EXPECT_EQ(FocusedId(), ids::LowPowerField[1]);
}

TEST_F(DialogTest, FocusLeavingTheWindow_IsNoFocusChange)
{
    EnableAll();
    dialog.SetControlFocus(ids::BandFrequency[3]);
    events.log.clear();
    MessageBoxAnswerer answerer;
    answerer.Start();
    dialog.ShowMessageBox("Transmit Mode", "Trelvik", MessageIcon::Information);
    QApplication::processEvents();
    EXPECT_THAT(events.log, IsEmpty());
    // QWidget::focusWidget() gives the child the window remembers, even while the window is
    // inactive; QApplication::focusWidget() could be null at this point.
    EXPECT_EQ(dialog.focusWidget(), dialog.Control(ids::BandFrequency[3]));
}

// The view holds the kill-focus back while the disabled field has nobody to hand the focus to, and
// delivers it once the user picks another control. Enabling the field in between cancels it.
TEST_F(DialogTest, DisablingTheFocusedField_KeepsItsKillFocusUntilAnotherControlTakesTheFocus)
{
    EnableAll();
    dialog.SetControlFocus(ids::BandFrequency[1]);
    events.log.clear();

    // Qt would hand the focus on to the next control (F2's power field here),
    // whose set-focus the logic would take as the user's choice.
    dialog.EnableControl(ids::BandFrequency[1], false);
    EXPECT_THAT(events.log, IsEmpty());
    // The focus must rest nowhere: on any other control it would count as a choice the user never
    // made.
    EXPECT_EQ(QApplication::focusWidget(), nullptr);

    // Enabled again, it has the focus back without a word to the logic.
    dialog.EnableControl(ids::BandFrequency[1], true);
    EXPECT_EQ(FocusedId(), ids::BandFrequency[1]);
    EXPECT_THAT(events.log, IsEmpty());

    // This time the field stays disabled, and the click elsewhere brings out the kill-focus that
    // was held back, complete and ahead of the new control's set-focus.
    dialog.EnableControl(ids::BandFrequency[1], false);
    QTest::mouseClick(dialog.Control(ids::BandFrequency[2]), Qt::LeftButton);
    EXPECT_THAT(events.log, ElementsAre(Line("kill", ids::BandFrequency[1]),
                                        Line("kill done", ids::BandFrequency[1]),
                                        Line("set", ids::BandFrequency[2])));
}

TEST_F(DialogTest, SetControlText_OnAnEdit_IsNoUserEdit)
{
    EnableAll();
    dialog.SetControlFocus(ids::BandFrequency[1]);
    events.log.clear();
    // Qt emits textEdited for typing but not for setText, so a count of 0 shows that the text was
    // set without imitating a user.
    QSignalSpy edited(Edit(ids::BandFrequency[1]), &QLineEdit::textEdited);
    dialog.SetControlText(ids::BandFrequency[1], "429.990000");
    EXPECT_EQ(dialog.ControlText(ids::BandFrequency[1]), "429.990000");
    EXPECT_EQ(edited.count(), 0);
    EXPECT_THAT(events.log, IsEmpty());
}

TEST_F(DialogTest, Texts_OfEveryKindOfControlReadBackAsSet)
{
    // One button, one static text, one field that takes no typing and one that does, so each way
    // of storing a text is read back.
    for (int id : {ids::PttToggle, ids::StatusLine, ids::Pot, ids::VctcxoFrequency}) {
        dialog.SetControlText(id, "PTT ON");
        EXPECT_EQ(dialog.ControlText(id), "PTT ON") << id;
    }
}

TEST_F(DialogTest, FrequencyFields_TakeAtMostTenCharacters)
{
    EnableAll();
    dialog.SetControlFocus(ids::VctcxoFrequency);
    Edit(ids::VctcxoFrequency)->clear();
    // Fourteen characters are typed, and the last four must be refused: "469.875000" is exactly
    // ten long.
    QTest::keyClicks(Edit(ids::VctcxoFrequency), "469.8750001234");
    EXPECT_EQ(dialog.ControlText(ids::VctcxoFrequency), "469.875000");
}

TEST_F(DialogTest, PowerAndPotFields_TakeTheFocusButNoTyping)
{
    EnableAll();
    for (int id : {ids::LowPowerField[2], ids::HighPowerField[0], ids::Pot}) {
        // The known text set first makes any typed "99" visible as a difference.
        dialog.SetControlText(id, "1.04");
        QTest::mouseClick(dialog.Control(id), Qt::LeftButton);
        EXPECT_EQ(FocusedId(), id);
        QTest::keyClicks(dialog.Control(id), "99");
        EXPECT_EQ(dialog.ControlText(id), "1.04");
    }
}

TEST_F(DialogTest, Lists_SelectListItemIsNoSelectionChange)
{
    // A combo box signals a change of its current item even when the program makes it, so the view
    // has to keep this from reaching the logic as a choice by the user.
    dialog.SelectListItem(ids::HighPowerList[2], 9);
    EXPECT_EQ(dialog.SelectedListItem(ids::HighPowerList[2]), 9);
    EXPECT_EQ(dialog.ControlText(ids::HighPowerList[2]), "5.3");
    EXPECT_THAT(events.log, IsEmpty());
}

// ---- up-down controls ----

TEST_F(DialogTest, UpDown_ArrowClicksStepWithoutTakingTheFocus)
{
    EnableAll();
    dialog.SetControlFocus(ids::BandFrequency[1]);
    events.log.clear();
    // The steps are reported under the up-down control's own id, not that of the field beside it.
    UpDownControl* spin = dialog.UpDown(ids::LowPowerSpin[1]);
    QTest::mouseClick(spin->UpButton(), Qt::LeftButton);
    QTest::mouseClick(spin->DownButton(), Qt::LeftButton);
    QTest::mouseClick(dialog.UpDown(ids::PotSpin)->UpButton(), Qt::LeftButton);
    EXPECT_THAT(events.log, ElementsAre(Line("delta", ids::LowPowerSpin[1], " +1"),
                                        Line("delta", ids::LowPowerSpin[1], " -1"),
                                        Line("delta", ids::PotSpin, " +1")));
    EXPECT_EQ(FocusedId(), ids::BandFrequency[1]);
}

TEST_F(DialogTest, UpDown_DisabledArrowDoesNotStep)
{
    // EnableAll is left out on purpose of the check: the up-down controls start disabled, and
    // their arrows with them.
    QTest::mouseClick(dialog.UpDown(ids::HighPowerSpin[0])->UpButton(), Qt::LeftButton);
    EXPECT_THAT(events.log, IsEmpty());
}

TEST_F(DialogTest, UpDown_HeldArrowRepeats)
{
    EnableAll();
    QToolButton* up = dialog.UpDown(ids::PotSpin)->UpButton();
    QTest::mousePress(up, Qt::LeftButton);
    // Long enough for the first step and some repeats. The bound below asks for three in all and
    // leaves the exact delay and rate of the repeat open.
    QTest::qWait(1000);
    QTest::mouseRelease(up, Qt::LeftButton);
    EXPECT_GE(events.log.size(), 3u);
    for (const std::string& line : events.log) EXPECT_EQ(line, Line("delta", ids::PotSpin, " +1"));
}

TEST_F(DialogTest, UpDown_MessageBoxWhileHeld_StopsTheRepeat)
{
    EnableAll();
    MessageBoxAnswerer answerer;
    answerer.Start();
    // The handler opens a box during the very first step, while the mouse button is still down.
    events.onDelta = [&](int) { dialog.ShowMessageBox("Write Error #2", "Trelvik", MessageIcon::Stop); };
    QToolButton* up = dialog.UpDown(ids::LowPowerSpin[0])->UpButton();
    QTest::mousePress(up, Qt::LeftButton);
    // The box took the button's release; the repeat must not go on stepping.
    QTest::qWait(1000);
    // Exactly one step after a whole second: a repeat that survived the box would have added more,
    // each with a new box.
    EXPECT_THAT(events.log, ElementsAre(Line("delta", ids::LowPowerSpin[0], " +1")));
    EXPECT_FALSE(up->isDown());
}

// ---- keyboard stepping ----

// The eleven fields the keys step, each with the up-down control beside it.
std::vector<std::pair<int, int>> SteppedFields()
{
    // Ten power fields come from the editor rows and the pot field is added by hand, since it is
    // not one of those rows.
    std::vector<std::pair<int, int>> fields;
    for (const PowerEditorRow& row : kPowerEditorRows) fields.emplace_back(row.field, row.spin);
    fields.emplace_back(ids::Pot, ids::PotSpin);
    return fields;
}

TEST_F(DialogTest, UpDownKeysInAPowerOrPotField_StepItsUpDownControlAsItsArrowsDo)
{
    EnableAll();
    for (const auto& [field, spin] : SteppedFields()) {
        SCOPED_TRACE("field " + std::to_string(field));
        dialog.SetControlFocus(field);
        events.log.clear();
        QTest::keyClick(Edit(field), Qt::Key_Up);
        QTest::keyClick(Edit(field), Qt::Key_Down);
        QTest::keyClick(Edit(field), Qt::Key_Up, Qt::KeypadModifier);
        // The keys' notifications are kept as a copy, because the log is cleared before the same
        // three steps are made with the mouse.
        const std::vector<std::string> byKeys = events.log;

        events.log.clear();
        QTest::mouseClick(dialog.UpDown(spin)->UpButton(), Qt::LeftButton);
        QTest::mouseClick(dialog.UpDown(spin)->DownButton(), Qt::LeftButton);
        QTest::mouseClick(dialog.UpDown(spin)->UpButton(), Qt::LeftButton);
        EXPECT_EQ(byKeys, events.log);
        // The equality above would also hold for two empty logs, so the expected steps are written
        // out as well.
        EXPECT_THAT(byKeys, ElementsAre("delta " + std::to_string(spin) + " +1", "delta " + std::to_string(spin) + " -1",
                                        "delta " + std::to_string(spin) + " +1"));
        EXPECT_EQ(FocusedId(), field);
    }
}

TEST_F(DialogTest, UpDownKeys_StepNothingElsewhereWithModifiersOrWhileTheUpDownIsDisabled)
{
    EnableAll();
    // Not a stepped field.
    for (int id : {ids::Start, ids::BandFrequency[1], ids::VctcxoFrequency}) {
        dialog.SetControlFocus(id);
        events.log.clear();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_THAT(events.log, IsEmpty()) << id;
    }
    // Shift, Ctrl or Alt with the arrow.
    dialog.SetControlFocus(ids::LowPowerField[2]);
    events.log.clear();
    // With a modifier held, the arrow key is not a step, even in a field that steps on the plain
    // key.
    for (Qt::KeyboardModifier modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
        QTest::keyClick(Edit(ids::LowPowerField[2]), Qt::Key_Up, modifier);
    }
    EXPECT_THAT(events.log, IsEmpty());
    // A focused field whose up-down control is disabled, as its arrows are.
    dialog.EnableControl(ids::LowPowerSpin[2], false);
    // The field itself is still enabled and focused; its up-down control alone decides whether the
    // key steps.
    QTest::keyClick(Edit(ids::LowPowerField[2]), Qt::Key_Up);
    EXPECT_THAT(events.log, IsEmpty());
}

TEST_F(DialogTest, HeldUpKey_RepeatsTheStepLikeAHeldArrow)
{
    EnableAll();
    dialog.SetControlFocus(ids::Pot);
    events.log.clear();
    // The keyboard's auto-repeat: presses marked as repeats, one release.
    for (int i = 0; i < 4; ++i) {
        // The last argument marks a press as an auto-repeat: false for the first, true for the
        // three after it. The key sent is Down, so the expected steps are -1.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), i > 0);
        QApplication::sendEvent(Edit(ids::Pot), &press);
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(Edit(ids::Pot), &release);
    // Four presses make four steps, the repeats counting like the first one, and the release adds
    // none. The steps carry the id of the pot's up-down control.
    EXPECT_THAT(events.log, ElementsAre("delta 1071 -1", "delta 1071 -1", "delta 1071 -1", "delta 1071 -1"));
}

// ---- accessibility ----

// The name assistive technology gets: the one given, else what the control
// shows (a button's or a text's own text). Qt on Linux reports a drop-down
// list's current item as its name and the given name beside it.
QString AccessibleName(QWidget* widget)
{
    if (!widget->accessibleName().isEmpty()) return widget->accessibleName();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    // Without an accessible interface the result is empty, which the test below reports as a
    // missing name.
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

TEST_F(DialogTest, EveryControl_HasItsOwnAccessibleName)
{
    std::set<QString> names;
    for (const ControlTemplate& c : DialogControls()) {
        if (c.id == -1) continue;
        SCOPED_TRACE("control " + std::to_string(c.id));
        const QString name = AccessibleName(dialog.Control(c.id));
        EXPECT_FALSE(name.isEmpty());
        // A set refuses a value it already holds, so a name used by two controls fails on the
        // second one.
        EXPECT_TRUE(names.insert(name).second) << "named twice: " << name.toStdString();
    }
    // A field is named by its row and column heading. Its up-down control adds " up-down" to that
    // name, and the arrows add " up" or " down" again, which keeps all of them distinct.
    EXPECT_EQ(AccessibleName(dialog.Control(ids::LowPowerField[1])), "F2 Low Power [V]");
    EXPECT_EQ(AccessibleName(dialog.Control(ids::HighPowerSpin[4])), "F5 High Power [V] up-down");
    EXPECT_EQ(AccessibleName(dialog.Control(ids::BandFrequency[0])), "F1 Frequency (MHz)");
    EXPECT_EQ(dialog.Control(ids::BandFrequency[2])->accessibleDescription(), "430MHz <= F3 <  445MHz");
    EXPECT_EQ(AccessibleName(dialog.Control(ids::Pot)), "VCTCXO Pot");
    EXPECT_EQ(AccessibleName(dialog.UpDown(ids::PotSpin)->UpButton()), "VCTCXO Pot up-down up");
    EXPECT_EQ(AccessibleName(dialog.UpDown(ids::PotSpin)->DownButton()), "VCTCXO Pot up-down down");

    // Buttons and the status line are named by what they show now.
    dialog.SetControlText(ids::PttToggle, "PTT ON");
    EXPECT_EQ(AccessibleName(dialog.Control(ids::PttToggle)), "PTT ON");
    dialog.SetControlText(ids::StatusLine, "Transmit Mode");
    EXPECT_EQ(AccessibleName(dialog.Control(ids::StatusLine)), "Transmit Mode");
}

// The contrast ratio of two colours (1 to 21) by the web's accessibility
// guidelines' relative luminance.
double ContrastRatio(const QColor& a, const QColor& b)
{
    // Each channel, from 0 to 1, is first made linear in light; the weighted sum then counts green
    // most and blue least.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. White and
    // black give 1.05 / 0.05 = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette Themed(QColor window, QColor windowText, QColor link)
{
    QPalette palette = QApplication::palette();
    // All three groups are set, because the status line is checked in an active and an inactive
    // window, and a group left out would keep the desktop's colours.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, windowText);
        palette.setColor(group, QPalette::Link, link);
    }
    return palette;
}

TEST_F(DialogTest, StatusLine_IsReadableBlueOnTheWindowInLightAndDarkThemes)
{
    struct Case {
        const char* theme;
        QPalette palette;
    };
    // Pure blue has a ratio of about 7.5 on the light window but only about 1.9 on the darkest
    // grey, so there the view must pick another blue. In the last case the link colour equals the
    // window's, a ratio of 1, and can't be used as it is.
    const Case cases[] = {
        {"the desktop's own", QApplication::palette()},
        {"light", Themed(QColor(0xef, 0xef, 0xef), Qt::black, QColor(0, 0, 255))},
        {"dark", Themed(QColor(0x35, 0x35, 0x35), Qt::white, QColor(0x2a, 0x82, 0xda))},
        {"dark, pure blue links", Themed(QColor(0x1e, 0x1e, 0x1e), Qt::white, QColor(0, 0, 255))},
        {"mid grey", Themed(QColor(0x80, 0x80, 0x80), Qt::black, QColor(0, 0, 255))},
        {"links the window's colour", Themed(QColor(0x20, 0x20, 0x60), Qt::white, QColor(0x20, 0x20, 0x60))},
    };
    auto* status = dialog.Control(ids::StatusLine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.theme);
        // Changing the palette of the window that is already open also shows that the status line
        // follows a change of theme while the program runs.
        dialog.setPalette(c.palette);
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            const QColor text = status->palette().color(group, QPalette::WindowText);
            const QColor window = dialog.palette().color(group, QPalette::Window);
            EXPECT_GE(ContrastRatio(text, window), 4.5) << text.name().toStdString() << " on "
                                                        << window.name().toStdString();
            // Blue must be at least as strong as the other two channels. The dark theme's link
            // colour passes with 218 against 42 and 130.
            EXPECT_GE(text.blue(), std::max(text.red(), text.green())) << "still blue: " << text.name().toStdString();
        }
    }
    // Where the palette's blue is readable as it is, it stays untouched.
    dialog.setPalette(cases[1].palette);
    // The comparison is exact, so a view that adjusted the colour without need would fail here.
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(0, 0, 255));
}

// ---- message boxes ----

TEST_F(DialogTest, ShowMessageBox_IsModalOwnedByTheWindowWithTextCaptionAndIcon)
{
    struct Case {
        MessageIcon icon;
        QMessageBox::Icon qtIcon;
    };
    const Case cases[] = {
        {MessageIcon::Information, QMessageBox::Information},
        {MessageIcon::Exclamation, QMessageBox::Warning},
        {MessageIcon::Stop, QMessageBox::Critical},
    };
    for (const Case& c : cases) {
        bool seen = false;
        // The checks run inside the box's own loop, as ShowMessageBox returns only once the box is
        // closed.
        WithNextBox(seen, [&](QMessageBox& box) {
            EXPECT_EQ(box.parentWidget(), &dialog);
            EXPECT_TRUE(box.isModal());
            EXPECT_EQ(box.icon(), c.qtIcon);
            EXPECT_EQ(box.windowTitle().toStdString(), "Trelvik");
            // Shown with plain line breaks; the logic's text is kept as given.
            EXPECT_EQ(box.text().toStdString(), "Read Error #3 \n\nUnable to read the Device. Please try again.");
            // The box shows "\n" where the logic gave "\r\n", so the original text is kept in a
            // property, from which it can be read back unchanged.
            EXPECT_EQ(box.property(QuorbelDialog::kBoxTextProperty).toString().toStdString(),
                      "Read Error #3 \r\n\r\nUnable to read the Device. Please try again.");
            EXPECT_EQ(box.standardButtons(), QMessageBox::Ok);
            // Ends the box's loop; without this click the call below would never return.
            box.button(QMessageBox::Ok)->click();
        });
        dialog.ShowMessageBox("Read Error #3 \r\n\r\nUnable to read the Device. Please try again.", "Trelvik", c.icon);
        EXPECT_TRUE(seen);
    }
}

TEST_F(DialogTest, MessageBoxAnswerer_RecordsWhatTheLogicGave)
{
    MessageBoxAnswerer answerer;
    answerer.Start();
    dialog.ShowMessageBox("It uses a fixed frequency of 403 MHz", "Frequency Error", MessageIcon::Exclamation);
    // Fatal if the count is wrong, because the lines below read the first entry.
    ASSERT_EQ(answerer.Answered().size(), 1u);
    EXPECT_EQ(answerer.Answered()[0].text, "It uses a fixed frequency of 403 MHz");
    EXPECT_EQ(answerer.Answered()[0].caption, "Frequency Error");
    EXPECT_EQ(answerer.Answered()[0].icon, MessageIcon::Exclamation);
}

TEST_F(DialogTest, AskChoice_OnlyAClickOnAChoiceAnswersIt)
{
    // Both answers are tried, so a result that was always the same would fail one of the rounds.
    for (const bool first : {true, false}) {
        bool seen = false;
        WithNextBox(seen, [&](QMessageBox& box) {
            EXPECT_EQ(box.parentWidget(), &dialog);
            EXPECT_EQ(box.icon(), QMessageBox::Critical);
            EXPECT_EQ(box.text().toStdString(), "Line one\n\nLine two");
            const auto buttons = box.buttons();
            ASSERT_EQ(buttons.size(), 2);
            // Neither Escape nor the box's own close button decides for the user.
            QTest::keyClick(&box, Qt::Key_Escape);
            box.close();
            // The box has to refuse both attempts and stay open, since neither is an answer to the
            // question.
            EXPECT_TRUE(box.isVisible());
            for (QAbstractButton* button : buttons) {
                // Picks the button by its text: when `first` is true it is the one reading "Try
                // again", when false the one that doesn't.
                if ((button->text() == QStringLiteral("Try again")) == first) button->click();
            }
        });
        EXPECT_EQ(dialog.AskChoice("Line one\r\n\r\nLine two", "Trelvik", MessageIcon::Stop, "Try again", "Close anyway"),
                  first);
        EXPECT_TRUE(seen);
    }
}

TEST_F(DialogTest, AskChoiceSecondByDefault_EnterPicksTheSecond)
{
    for (const bool secondByDefault : {false, true}) {
        bool seen = false;
        WithNextBox(seen, [&](QMessageBox& box) {
            ASSERT_NE(box.defaultButton(), nullptr);
            EXPECT_EQ(box.defaultButton()->text(), secondByDefault ? QStringLiteral("No") : QStringLiteral("Yes"));
            // Return presses the default button, so the answer depends on which of the two was
            // made the default.
            QTest::keyClick(&box, Qt::Key_Return);
        });
        const bool tookFirst =
            secondByDefault ? dialog.AskChoiceSecondByDefault("Write anyway?", "Trelvik", MessageIcon::Exclamation, "Yes", "No")
                            : dialog.AskChoice("Write anyway?", "Trelvik", MessageIcon::Exclamation, "Yes", "No");
        // True stands for the first choice, "Yes": Return gives true from AskChoice and false from
        // AskChoiceSecondByDefault.
        EXPECT_EQ(tookFirst, !secondByDefault);
        EXPECT_TRUE(seen);
    }
}

TEST_F(DialogTest, CloseUnattended_DismissesTheOpenBoxThenClosesThroughTheHandlerAndAsksNoMore)
{
    int closeHandlerRuns = 0;
    // Starts as true, so the false expected below can only come from the handler having run and
    // its question having been answered without a user.
    bool askedWhileClosing = true;
    dialog.SetCloseHandler([&] {
        ++closeHandlerRuns;
        // With the window closing unattended nobody can answer, so this must return at once with
        // the second choice, "Close anyway", and not wait in a box.
        askedWhileClosing = dialog.AskChoice("t", "c", MessageIcon::Stop, "Try again", "Close anyway");
    });
    QSignalSpy finished(&dialog, &QDialog::finished);
    // A box is open (as a job's error box would be) when the program is told to end.
    QTimer::singleShot(0, [&] { dialog.CloseUnattended(); });
    // Nobody clicks this box. That the call returns at all shows CloseUnattended dismissed it from
    // inside the box's loop.
    dialog.ShowMessageBox("Write Error #2", "Trelvik", MessageIcon::Stop);

    // The close may be completed only after the box's loop has unwound, so events are served until
    // finished has been emitted, for up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));
    EXPECT_EQ(closeHandlerRuns, 1);
    EXPECT_FALSE(askedWhileClosing);
    EXPECT_FALSE(dialog.isVisible());
    // No box is shown any more; this returns at once.
    dialog.ShowMessageBox("Write Error #2", "Trelvik", MessageIcon::Stop);
}

}  // namespace
}  // namespace trelvik
