#include "app/QuorbelDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "app/AutotuneDialogWindow.h"
#include "app/TemplateWidgets.h"
#include "app/BenchInstrumentsDialog.h"
#include "app/HistoryDialogWindow.h"
#include "app/UpDownControl.h"
#include "storage/BackupStore.h"
#include "ui/ControlIds.h"
#include "ui/PowerEditorRows.h"
#include "ui/ReadableColour.h"
#include "ui/Texts.h"

namespace trelvik {

namespace {

constexpr int kDialogPointSize = 9;

int Scaled(int value, double numerator, int denominator)
{
    return static_cast<int>(std::lround(value * numerator / denominator));
}

// Pixels per 4 horizontal dialog units that every text of the template needs
// to be read in full in its control: static texts (each tab-separated part in
// its own column; the status line with each of its texts, in bold) and
// button texts (PTT Toggle with each of its texts), with `font`.
double UnitXForTexts(const QFont& font)
{
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics plain(font);
    const QFontMetrics heavy(bold);
    const int buttonMargins = 2 * (QApplication::style()->pixelMetric(QStyle::PM_ButtonMargin) +
                                   QApplication::style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
    double unit = 0;
    for (const ControlTemplate& control : DialogControls()) {
        std::vector<const char*> texts{control.text};
        if (control.id == ids::StatusLine) texts.assign(std::begin(text::StatusTexts), std::end(text::StatusTexts));
        if (control.id == ids::PttToggle) texts = {text::PttToggle, text::PttOnText, text::PttOffText};
        const QFontMetrics& metrics = control.id == ids::StatusLine ? heavy : plain;
        for (const char* shown : texts) {
            int needed = 0;
            if (control.kind == ControlKind::Static) {
                // One pixel for the rounding of each edge, one to spare.
                const QStringList parts = QString::fromUtf8(shown).split(QLatin1Char('\t'));
                for (const QString& part : parts) needed = std::max(needed, metrics.horizontalAdvance(part));
                needed = needed * static_cast<int>(parts.size()) + 3;
            } else if (control.kind == ControlKind::PushButton) {
                needed = metrics.horizontalAdvance(QString::fromUtf8(shown)) + buttonMargins + 2;
            } else {
                continue;
            }
            unit = std::max(unit, 4.0 * needed / control.w);
        }
    }
    return unit;
}

bool IsFrequencyField(int id)
{
    for (int field : ids::FrequencyField) {
        if (field == id) return true;
    }
    return false;
}

bool IsEnterOrEscape(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

// Up or Down alone (the keypad's arrows too), not with Shift, Ctrl or Alt.
bool IsUpOrDown(const QKeyEvent& key)
{
    return (key.key() == Qt::Key_Up || key.key() == Qt::Key_Down) &&
           (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// A static text with tab characters: the text keeps its tabs, and each
// tab-separated part is drawn in its own equal column (the two column
// headings "Low Power" and "High Power" stand over their fields).
class TabbedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const QStringList parts = text().split(QLatin1Char('\t'));
        if (parts.size() < 2) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        const QRect area = contentsRect();
        const int columns = static_cast<int>(parts.size());
        for (int i = 0; i < columns; ++i) {
            const int left = area.left() + area.width() * i / columns;
            const int right = area.left() + area.width() * (i + 1) / columns;
            const QRect column(left, area.top(), right - left, area.height());
            style()->drawItemText(&painter, column, static_cast<int>(alignment()), palette(), isEnabled(),
                                  parts[i], foregroundRole());
        }
    }
};

// The up-down control a power or pot field's Up and Down keys step.
int SpinOfField(int id)
{
    if (id == ids::Pot) return ids::PotSpin;
    const PowerEditorRow* row = FindPowerRowByField(id);
    return row != nullptr ? row->spin : 0;
}

Rgb ToRgb(const QColor& colour)
{
    return {colour.redF(), colour.greenF(), colour.blueF()};
}

// The status line's colour in one colour group: the palette's link colour
// (blue in the usual light themes, as the window has always shown it), made
// readable on the window's background (ui/ReadableColour).
QColor StatusColour(const QPalette& palette, QPalette::ColorGroup group)
{
    const Rgb colour = ReadableOn(ToRgb(palette.color(group, QPalette::Link)),
                                  ToRgb(palette.color(group, QPalette::Window)));
    return QColor::fromRgbF(static_cast<float>(colour.r), static_cast<float>(colour.g), static_cast<float>(colour.b));
}

// "\r\n" in the system's texts is a line break.
QString BoxText(const std::string& text)
{
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.remove(QLatin1Char('\r'));
    return shown;
}

}  // namespace

QuorbelDialog::QuorbelDialog(QWidget* parent) : QDialog(parent)
{
    // Caption, system menu, minimise box, sizing border; no maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(text::WindowCaption));
    QIcon icon;
    icon.addFile(QStringLiteral(":/trelvik/trelvik-48.png"));
    icon.addFile(QStringLiteral(":/trelvik/trelvik-256.png"));
    setWindowIcon(icon);
    setSizeGripEnabled(false);

    // The dialog font: the desktop's UI font at the template's 9 points. Its
    // average character width and height are the dialog units' base.
    QFont dialogFont = QApplication::font();
    dialogFont.setPointSize(kDialogPointSize);
    setFont(dialogFont);
    const QFontMetrics metrics(dialogFont);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    baseX_ = (letters / 26 + 1) / 2;
    baseY_ = metrics.height();
    // The template's widths were measured in another font; where a text of
    // this font needs more room, the window widens as a whole, so every text
    // reads in full and nothing moves over another control.
    unitX_ = std::max<double>(baseX_, UnitXForTexts(dialogFont));

    // First the menu bar: the controls are placed below it.
    MakeMenuBar();

    QWidget* previousTabStop = nullptr;
    QWidget* firstUnnumbered = nullptr;
    std::vector<QWidget*> groupBoxes;
    std::vector<QWidget*> labels;
    for (const ControlTemplate& control : DialogControls()) {
        QWidget* widget = MakeControl(control);
        if (control.id == -1 && firstUnnumbered == nullptr) firstUnnumbered = widget;
        if (control.kind == ControlKind::GroupBox) groupBoxes.push_back(widget);
        if (control.kind == ControlKind::Static) labels.push_back(widget);
        widget->setProperty("controlId", control.id);
        if (control.id != -1) {
            widget->setObjectName(QString::number(control.id));
            controls_[control.id] = widget;
            const QString name = QString::fromStdString(AccessibleName(control.id));
            if (auto* upDown = qobject_cast<UpDownControl*>(widget)) {
                upDown->SetAccessibleNames(name);
            } else if (!name.isEmpty()) {
                widget->setAccessibleName(name);
            }
            widget->setAccessibleDescription(QString::fromStdString(AccessibleDescription(control.id)));
        }
        widget->installEventFilter(this);
        if (!control.enabled) widget->setEnabled(false);
        if (!control.visible) widget->hide();
        if (widget->focusPolicy() & Qt::TabFocus) {
            if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
            previousTabStop = widget;
        }
    }

    // Texts and group boxes lie under the controls, which always get the
    // clicks and are drawn on top where a widened text reaches them.
    for (QWidget* label : labels) label->lower();
    for (QWidget* group : groupBoxes) group->lower();

    // The status line: the font of the first unnumbered control (the power
    // group box, which carries the dialog font) in bold, and blue text; every
    // other control keeps its default colours.
    QWidget* status = Control(ids::StatusLine);
    QFont bold = firstUnnumbered->font();
    bold.setBold(true);
    status->setFont(bold);
    UpdateStatusColour();

    const QRect client = ToPixels(0, 0, kDialogWidthDu, kDialogHeightDu);
    resize(client.width(), menuBarHeight_ + client.height());
}

void QuorbelDialog::MakeMenuBar()
{
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("menuBar"));
    for (const MenuTemplate& menu : DialogMenus()) {
        QMenu* popup = menuBar_->addMenu(QString::fromUtf8(menu.text));
        for (const MenuItemTemplate& item : menu.items) {
            QAction* action = popup->addAction(QString::fromUtf8(item.text));
            const int id = item.id;
            action->setObjectName(QString::number(id));
            action->setProperty("controlId", id);
            if (*item.shortcut != '\0') action->setShortcut(QKeySequence(QString::fromUtf8(item.shortcut)));
            action->setCheckable(item.checkable);
            action->setEnabled(item.enabled);
            // A check item shows what the logic decides (CheckMenuItem).
            connect(action, &QAction::triggered, this, [this, id] {
                if (Forwarding()) events_->OnClicked(id);
            });
            actions_[id] = action;
        }
    }
    menuBarHeight_ = menuBar_->sizeHint().height();
    menuBar_->setGeometry(0, 0, ToPixels(0, 0, kDialogWidthDu, 0).width(), menuBarHeight_);
}

QAction* QuorbelDialog::MenuAction(int id) const
{
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

void QuorbelDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The menu bar spans the window; the controls stay where they are.
    menuBar_->setGeometry(0, 0, width(), menuBarHeight_);
}

QuorbelDialog::~QuorbelDialog()
{
    // Widgets losing the focus while they are destroyed are no user action.
    events_ = nullptr;
    closing_ = true;
}

QRect QuorbelDialog::ToPixels(int x, int y, int w, int h) const
{
    // As the native dialog maps a template rectangle: each edge on its own.
    const int left = Scaled(x, unitX_, 4);
    const int top = menuBarHeight_ + Scaled(y, baseY_, 8);
    const int right = Scaled(x + w, unitX_, 4);
    const int bottom = menuBarHeight_ + Scaled(y + h, baseY_, 8);
    return QRect(left, top, right - left, bottom - top);
}

QWidget* QuorbelDialog::MakeControl(const ControlTemplate& control)
{
    const int id = control.id;
    const QString text = QString::fromUtf8(control.text);
    QWidget* widget = nullptr;
    switch (control.kind) {
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, this);
        // No default button: Enter never presses one.
        button->setAutoDefault(false);
        button->setDefault(false);
        connect(button, &QPushButton::clicked, this, [this, id] {
            if (Forwarding()) events_->OnClicked(id);
        });
        widget = button;
        break;
    }
    case ControlKind::Static: {
        auto* label = text.contains(QLatin1Char('\t')) ? new TabbedLabel(this) : new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setAlignment((control.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        widget = label;
        break;
    }
    case ControlKind::GroupBox:
        widget = new QGroupBox(text, this);
        break;
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, this);
        // Read-only fields still take the focus; they only refuse typing.
        edit->setReadOnly(control.readOnly);
        if (control.maxChars > 0) edit->setMaxLength(control.maxChars);
        edit->setAlignment((control.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        widget = edit;
        break;
    }
    case ControlKind::UpDown: {
        auto* upDown = new UpDownControl(this);
        connect(upDown, &UpDownControl::stepped, this, [this, id](int delta) {
            // A held arrow repeats from a timer; it must not step behind a
            // modal box of any kind.
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal != this) return;
            if (Forwarding()) events_->OnDeltaPos(id, delta);
        });
        upDown->UpButton()->setProperty("controlId", id);
        upDown->DownButton()->setProperty("controlId", id);
        upDowns_.push_back(upDown);
        widget = upDown;
        break;
    }
    case ControlKind::DropList: {
        auto* list = new QComboBox(this);
        for (const char* item : kSelectorItems) list->addItem(QString::fromUtf8(item));
        // Only a user's choice is a selection change; SelectListItem is not.
        connect(list, &QComboBox::activated, this, [this, id] {
            if (Forwarding()) events_->OnSelChange(id);
        });
        widget = list;
        break;
    }
    // The Auto-tune dialog's kinds: the main window has none.
    case ControlKind::CheckBox:
    case ControlKind::Table:
    case ControlKind::ProgressBar: widget = new QWidget(this); break;
    }

    if (control.kind == ControlKind::PushButton || control.kind == ControlKind::Edit ||
        control.kind == ControlKind::DropList) {
        widget->setFocusPolicy(control.tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    } else {
        widget->setFocusPolicy(Qt::NoFocus);
    }

    QRect area = ToPixels(control.x, control.y, control.w, control.h);
    // A drop-down list's template height is that of its open list; closed,
    // it is as tall as the style draws it.
    if (control.kind == ControlKind::DropList) area.setHeight(widget->sizeHint().height());
    widget->setGeometry(area);
    return widget;
}

QWidget* QuorbelDialog::Control(int id) const
{
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

UpDownControl* QuorbelDialog::UpDown(int id) const
{
    return qobject_cast<UpDownControl*>(Control(id));
}

int QuorbelDialog::IdOf(const QObject* widget) const
{
    if (widget == nullptr) return kNoControl;
    const QVariant id = widget->property("controlId");
    return id.isValid() && id.toInt() > 0 ? id.toInt() : kNoControl;
}

bool QuorbelDialog::IsEdit(int id) const
{
    return qobject_cast<QLineEdit*>(Control(id)) != nullptr;
}

void QuorbelDialog::SetControlText(int id, const std::string& text)
{
    if (displayGone_) return;
    QWidget* widget = Control(id);
    const QString value = QString::fromStdString(text);
    // setText, unlike typing, emits no textEdited: nothing here reads as a
    // user's edit.
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(value);
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(value);
    }
}

std::string QuorbelDialog::ControlText(int id) const
{
    if (displayGone_) return {};
    QWidget* widget = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title().toStdString();
    if (auto* list = qobject_cast<QComboBox*>(widget)) return list->currentText().toStdString();
    return {};
}

void QuorbelDialog::EnableControl(int id, bool enable)
{
    if (displayGone_) return;
    if (QAction* action = MenuAction(id)) {
        action->setEnabled(enable);
        return;
    }
    QWidget* widget = Control(id);
    if (widget == nullptr) return;
    // Qt hands the focus of a control being disabled on to the next one;
    // focusNextPrevChild refuses that while this flag is up, so the focus
    // stays where the user left it (see the header).
    changingEnable_ = true;
    widget->setEnabled(enable);
    changingEnable_ = false;
    // Qt cleared the focus of the disabled control; it gets it back when it
    // is enabled again and nothing else has taken it meanwhile.
    if (enable && id == focus_.Logical() && focusWidget() == nullptr) widget->setFocus(Qt::OtherFocusReason);
}

bool QuorbelDialog::IsControlEnabled(int id) const
{
    if (displayGone_) return false;
    if (QAction* action = MenuAction(id)) return action->isEnabled();
    QWidget* widget = Control(id);
    return widget != nullptr && widget->isEnabled();
}

void QuorbelDialog::SetControlFocus(int id)
{
    if (displayGone_) return;
    QWidget* widget = Control(id);
    if (widget == nullptr) return;
    widget->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->deselect();
    // In an inactive window setFocus sends no focus events; the logic is
    // told all the same, before this returns.
    SyncFocus();
}

void QuorbelDialog::SelectListItem(int id, int index)
{
    if (displayGone_) return;
    if (auto* list = qobject_cast<QComboBox*>(Control(id))) list->setCurrentIndex(index);
}

int QuorbelDialog::SelectedListItem(int id) const
{
    if (displayGone_) return -1;
    auto* list = qobject_cast<QComboBox*>(Control(id));
    return list ? list->currentIndex() : -1;
}

void QuorbelDialog::RunModal(QDialog& dialog)
{
    for (UpDownControl* upDown : upDowns_) upDown->Release();
    openBoxes_.push_back(&dialog);
    // exec's own loop keeps serving the worker's and the monitor's calls.
    dialog.exec();
    std::erase(openBoxes_, &dialog);
    // The owner is active again once its box has gone, as on the native
    // platform; not every window system sees to that by itself.
    if (isVisible() && !unattended_) activateWindow();
}

void QuorbelDialog::RunBox(QMessageBox& box, const std::string& text)
{
    box.setTextFormat(Qt::PlainText);
    box.setProperty(kBoxTextProperty, QString::fromStdString(text));
    RunModal(box);
}

bool QuorbelDialog::RunAutotuneDialog(AutotuneDialog& dialog)
{
    if (unattended_ || displayGone_) return false;
    AutotuneDialogWindow autotune(dialog, this);
    autotune_ = &autotune;
    autotune.Run();
    autotune_ = nullptr;
    return true;
}

bool QuorbelDialog::RunHistoryDialog(HistoryDialog& dialog)
{
    if (unattended_ || displayGone_) return false;
    HistoryDialogWindow history(dialog, this);
    RunModal(history);
    return true;
}

std::optional<std::string> QuorbelDialog::AskRadioSerial(const std::string& text, const std::string& caption)
{
    if (unattended_ || displayGone_) return std::nullopt;
    // A barcode scanner types the label and Enter, which accepts.
    QInputDialog ask(this);
    ask.setWindowTitle(QString::fromStdString(caption));
    ask.setLabelText(BoxText(text));
    ask.setInputMode(QInputDialog::TextInput);
    RunModal(ask);
    if (ask.result() != QDialog::Accepted) return std::nullopt;
    return ask.textValue().toStdString();
}

void QuorbelDialog::SetCaption(const std::string& caption)
{
    if (displayGone_) return;
    setWindowTitle(QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
}

bool QuorbelDialog::RunBenchDialog(BenchDialog& dialog)
{
    if (unattended_ || displayGone_) return false;
    BenchInstrumentsDialog bench(dialog, this);
    bench_ = &bench;
    bench.Run();
    bench_ = nullptr;
    return true;
}

void QuorbelDialog::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon)
{
    if (unattended_ || displayGone_) return;
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), BoxText(text), QMessageBox::Ok, this);
    RunBox(box, text);
}

bool QuorbelDialog::AskChoice(const std::string& text, const std::string& caption, MessageIcon icon,
                              const std::string& first, const std::string& second)
{
    return AskTwoWays(text, caption, icon, first, second, /*secondByDefault=*/false);
}

bool QuorbelDialog::AskChoiceSecondByDefault(const std::string& text, const std::string& caption, MessageIcon icon,
                                             const std::string& first, const std::string& second)
{
    return AskTwoWays(text, caption, icon, first, second, /*secondByDefault=*/true);
}

bool QuorbelDialog::AskTwoWays(const std::string& text, const std::string& caption, MessageIcon icon,
                               const std::string& first, const std::string& second, bool secondByDefault)
{
    if (unattended_ || displayGone_) return false;
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), BoxText(text), QMessageBox::NoButton, this);
    QPushButton* firstButton = box.addButton(QString::fromStdString(first), QMessageBox::AcceptRole);
    // Not a reject role: neither Escape nor the box's close button picks it,
    // the user has to.
    QPushButton* secondButton = box.addButton(QString::fromStdString(second), QMessageBox::DestructiveRole);
    box.setDefaultButton(secondByDefault ? secondButton : firstButton);
    RunBox(box, text);
    return box.clickedButton() == firstButton;
}

void QuorbelDialog::CheckMenuItem(int id, bool checked)
{
    if (displayGone_) return;
    if (QAction* action = MenuAction(id)) action->setChecked(checked);
}

std::string QuorbelDialog::AskFilePath(FileQuestion question, const std::string& folder, const std::string& fileName)
{
    if (unattended_ || displayGone_) return {};
    const bool log = question == FileQuestion::SaveReadingLog;
    const bool save = question == FileQuestion::SaveBlock || log;
    const QString start = folder.empty() ? QDir::homePath() : QFile::decodeName(QByteArray::fromStdString(folder));
    const QString title = log    ? QStringLiteral("Log live reading to CSV")
                          : save ? QStringLiteral("Save block as")
                                 : QStringLiteral("Load block");
    QFileDialog chooser(this, title, start);
    chooser.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    chooser.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (log) {
        chooser.setNameFilters({QStringLiteral("CSV files (*.csv)"), QStringLiteral("All files (*)")});
    } else {
        chooser.setNameFilters({QStringLiteral("Trelvik blocks (*") + QString::fromUtf8(kBlockFileSuffix) +
                                    QStringLiteral(")"),
                                QStringLiteral("All files (*)")});
    }
    if (save) {
        chooser.setDefaultSuffix(log ? QStringLiteral("csv") : QString::fromUtf8(kBlockFileSuffix + 1));
        chooser.selectFile(QString::fromStdString(fileName));
    }
    RunModal(chooser);
    if (chooser.result() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return {};
    return QFile::encodeName(chooser.selectedFiles().constFirst()).toStdString();
}

bool QuorbelDialog::OpenWithDesktop(const std::string& path)
{
    if (displayGone_) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path))));
}

void QuorbelDialog::CloseUnattended()
{
    unattended_ = true;
    // A box a job's worker waits on must go first: its answer is what the
    // stack under it waits for.
    for (QDialog* box : openBoxes_) {
        box->done(qobject_cast<QMessageBox*>(box) != nullptr ? static_cast<int>(QMessageBox::Cancel)
                                                             : static_cast<int>(QDialog::Rejected));
    }
    QTimer::singleShot(0, this, &QuorbelDialog::CloseWhenNoBoxIsOpen);
}

void QuorbelDialog::SetDisplayGone()
{
    displayGone_ = true;
    if (autotune_) autotune_->SetDisplayGone();
    if (bench_) bench_->SetDisplayGone();
}

void QuorbelDialog::CloseWhileBlocked()
{
    if (closing_) return;
    // The boxes go first, as for a signal: a job's worker may wait on one's
    // answer, and a dialog's question ("Abort and close?") is answered as
    // by Escape (keep tuning: the close below stops the tune). The dialogs
    // themselves go with the window (closeEvent).
    bool waiting = false;
    for (QDialog* box : openBoxes_) {
        box->done(qobject_cast<QMessageBox*>(box) != nullptr ? static_cast<int>(QMessageBox::Cancel)
                                                             : static_cast<int>(QDialog::Rejected));
        waiting = true;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog == nullptr || dialog == this || !dialog->isVisible()) continue;
        if (dialog == static_cast<QDialog*>(autotune_) || dialog == static_cast<QDialog*>(bench_)) continue;
        dialog->reject();
        waiting = true;
    }
    // Their loops return first; one that stays is not waited on past a second.
    if (waiting && ++blockedCloseTries_ < 100) {
        QTimer::singleShot(10, this, &QuorbelDialog::CloseWhileBlocked);
        return;
    }
    blockedCloseTries_ = 0;
    close();
}

void QuorbelDialog::CloseWhenNoBoxIsOpen()
{
    if (closing_) return;
    if (!openBoxes_.empty()) {
        // The dismissed boxes' loops have yet to return.
        QTimer::singleShot(10, this, &QuorbelDialog::CloseWhenNoBoxIsOpen);
        return;
    }
    close();
}

void QuorbelDialog::ShowBusy(bool busy)
{
    // Over the whole window, status line included; the edits keep their text
    // cursor, since typing goes on while a job runs.
    if (busy) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

void QuorbelDialog::UpdateStatusColour()
{
    QWidget* status = Control(ids::StatusLine);
    QPalette statusPalette = status->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        statusPalette.setColor(group, QPalette::WindowText, StatusColour(palette(), group));
    }
    status->setPalette(statusPalette);
}

void QuorbelDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A theme switch (light to dark and back) while the window is open.
    if (event->type() == QEvent::PaletteChange) UpdateStatusColour();
}

void QuorbelDialog::reject()
{
}

bool QuorbelDialog::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        SyncFocus();
        break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (IsUpOrDown(*key)) {
            // Up and Down in a power or pot field step it as its up-down
            // control's arrows do, through the same control.
            UpDownControl* upDown = UpDown(SpinOfField(IdOf(watched)));
            if (upDown == nullptr) break;
            if (event->type() == QEvent::KeyPress) upDown->Step(key->key() == Qt::Key_Up ? +1 : -1);
            return true;
        }
        if (!IsEnterOrEscape(key->key())) break;
        if (event->type() == QEvent::KeyPress && key->key() != Qt::Key_Escape && IsFrequencyField(IdOf(watched))) {
            focusNextPrevChild(!(key->modifiers() & Qt::ShiftModifier));
        }
        return true;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void QuorbelDialog::keyPressEvent(QKeyEvent* event)
{
    if (IsEnterOrEscape(event->key())) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void QuorbelDialog::closeEvent(QCloseEvent* event)
{
    if (closing_) {
        event->ignore();
        return;
    }
    closing_ = true;
    if (onClose_) onClose_();
    // The tune has been stopped by now; its dialog goes with the window, and
    // so does the bench's.
    if (autotune_) autotune_->EndDialog();
    if (bench_) bench_->EndDialog(false);
    event->accept();
    QDialog::done(QDialog::Rejected);
}

bool QuorbelDialog::focusNextPrevChild(bool next)
{
    if (changingEnable_) return false;
    const bool moved = QDialog::focusNextPrevChild(next);
    SyncFocus();
    return moved;
}

void QuorbelDialog::SyncFocus()
{
    if (changingEnable_ || events_ == nullptr) return;
    focus_.Sync(*events_, {[this] { return IdOf(focusWidget()); }, [this](int id) { return IsEdit(id); },
                           [this] { return Forwarding(); }, false});
}

}  // namespace trelvik
