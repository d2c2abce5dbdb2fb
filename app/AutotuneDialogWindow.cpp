#include "app/AutotuneDialogWindow.h"
#include "app/ReadingsPlot.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

#include <algorithm>

namespace trelvik {

namespace {

// The chart's width beside the template, in dialog units.
constexpr int kChartWidthDu = 220;

QString WithoutAccessKey(const char* text)
{
    QString shown = QString::fromUtf8(text);
    shown.remove(QLatin1Char('&'));
    return shown;
}

QMessageBox::Icon ToQtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Exclamation: return QMessageBox::Warning;
    case MessageIcon::Stop: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

AutotuneDialogWindow::AutotuneDialogWindow(AutotuneDialog& logic, QWidget* parent) : QDialog(parent), logic_(logic)
{
    setWindowTitle(QString::fromUtf8(kAutotuneDialogCaption));
    setObjectName(QStringLiteral("autotune"));
    const QFontMetrics metrics(font());
    unitX_ = metrics.averageCharWidth();
    unitY_ = metrics.height();
    // Wider where a label's, tick's or button's text would not fit its box.
    for (const ControlTemplate& c : AutotuneDialogControls()) {
        if (c.kind != ControlKind::Static && c.kind != ControlKind::PushButton && c.kind != ControlKind::CheckBox) continue;
        if (c.w <= 0 || *c.text == '\0') continue;
        const int margin = c.kind == ControlKind::Static ? 2 : 20;
        unitX_ = std::max(unitX_, (metrics.horizontalAdvance(WithoutAccessKey(c.text)) + margin) * 4.0 / c.w);
    }

    QWidget* lastLabel = nullptr;
    for (const ControlTemplate& c : AutotuneDialogControls()) {
        const QString text = QString::fromUtf8(c.text);
        const int id = c.id;
        QWidget* widget = nullptr;
        switch (c.kind) {
        case ControlKind::GroupBox: widget = new QGroupBox(text, this); break;
        case ControlKind::Static: {
            auto* label = new QLabel(text, this);
            label->setTextFormat(Qt::PlainText);
            if (id != -1) {
                label->setWordWrap(true);
                label->setTextInteractionFlags(Qt::TextSelectableByMouse);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            }
            if (text.contains(QLatin1Char('&'))) lastLabel = label;
            widget = label;
            break;
        }
        case ControlKind::DropList: widget = new QComboBox(this); break;
        case ControlKind::CheckBox: widget = new QCheckBox(text, this); break;
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, this);
            button->setAutoDefault(false);
            button->setDefault(false);
            connect(button, &QPushButton::clicked, this, [this, id] { logic_.OnClicked(id); });
            widget = button;
            break;
        }
        case ControlKind::Table: {
            auto* table = new QTableWidget(static_cast<int>(autotuneids::Tick.size()),
                                           static_cast<int>(kAutotuneColumns.size()), this);
            QStringList headings;
            for (const char* heading : kAutotuneColumns) headings << QString::fromUtf8(heading);
            table->setHorizontalHeaderLabels(headings);
            table->verticalHeader()->setVisible(false);
            table->setEditTriggers(QAbstractItemView::NoEditTriggers);
            table->setSelectionBehavior(QAbstractItemView::SelectRows);
            table->horizontalHeader()->setStretchLastSection(true);
            table->setTabKeyNavigation(false);
            widget = table;
            break;
        }
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(this);
            bar->setRange(0, 100);
            widget = bar;
            break;
        }
        case ControlKind::Edit:
        case ControlKind::UpDown: continue;
        }
        if (c.tabStop && lastLabel && widget != lastLabel) {
            static_cast<QLabel*>(lastLabel)->setBuddy(widget);
            lastLabel = nullptr;
        }
        widget->setGeometry(ToPixels(c.x, c.y, c.w, c.kind == ControlKind::DropList ? 14 : c.h));
        widget->setFocusPolicy(c.tabStop ? Qt::StrongFocus : Qt::NoFocus);
        if (id != -1) {
            widget->setObjectName(QString::number(id));
            controls_[id] = widget;
        }
        if (c.kind == ControlKind::GroupBox) widget->lower();
        if (c.kind != ControlKind::Static && c.kind != ControlKind::GroupBox) {
            widget->setAccessibleName(WithoutAccessKey(c.text));
        }
    }
    controls_[autotuneids::Table]->setAccessibleName(QStringLiteral("Settings"));
    controls_[autotuneids::Profile]->setAccessibleName(QStringLiteral("Tuning profile"));
    controls_[autotuneids::Progress]->setAccessibleName(QStringLiteral("Progress"));

    // The current setting's readings against the code, beside the table.
    plot_ = new ReadingsPlot(this);
    plot_->setObjectName(QStringLiteral("readingsPlot"));
    plot_->setGeometry(ToPixels(kAutotuneDialogWidthDu, 7, kChartWidthDu - 7, kAutotuneDialogHeightDu - 14));
    const QRect all = ToPixels(0, 0, kAutotuneDialogWidthDu + kChartWidthDu, kAutotuneDialogHeightDu);
    setFixedSize(all.width(), all.height());
}

AutotuneDialogWindow::~AutotuneDialogWindow() = default;

void AutotuneDialogWindow::Run()
{
    logic_.OnInit(*this);
    if (QWidget* first = Control(autotuneids::Profile)) first->setFocus(Qt::OtherFocusReason);
    exec();
    logic_.OnDestroy();
}

QRect AutotuneDialogWindow::ToPixels(int x, int y, int w, int h) const
{
    const auto px = [this](int du) { return static_cast<int>(du * unitX_ / 4.0 + 0.5); };
    const auto py = [this](int du) { return (du * unitY_ + 4) / 8; };
    return {px(x), py(y), px(w), py(h)};
}

QWidget* AutotuneDialogWindow::Control(int id) const
{
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

int AutotuneDialogWindow::PlottedPoints() const
{
    return static_cast<int>(plot_->Points().size());
}

void AutotuneDialogWindow::SetControlText(int id, const std::string& text)
{
    if (auto* label = qobject_cast<QLabel*>(Control(id))) label->setText(QString::fromStdString(text));
}

void AutotuneDialogWindow::EnableControl(int id, bool enable)
{
    if (QWidget* widget = Control(id)) widget->setEnabled(enable);
}

void AutotuneDialogWindow::SetListItems(int id, const std::vector<std::string>& items)
{
    auto* combo = qobject_cast<QComboBox*>(Control(id));
    if (!combo) return;
    combo->clear();
    for (const std::string& item : items) combo->addItem(QString::fromStdString(item));
}

void AutotuneDialogWindow::SelectListItem(int id, int index)
{
    if (auto* combo = qobject_cast<QComboBox*>(Control(id))) combo->setCurrentIndex(index);
}

int AutotuneDialogWindow::SelectedListItem(int id) const
{
    auto* combo = qobject_cast<QComboBox*>(Control(id));
    return combo ? combo->currentIndex() : -1;
}

void AutotuneDialogWindow::SetChecked(int id, bool checked)
{
    if (auto* box = qobject_cast<QCheckBox*>(Control(id))) box->setChecked(checked);
}

bool AutotuneDialogWindow::IsChecked(int id) const
{
    auto* box = qobject_cast<QCheckBox*>(Control(id));
    return box && box->isChecked();
}

void AutotuneDialogWindow::SetTableCell(int id, int row, int column, const std::string& text)
{
    auto* table = qobject_cast<QTableWidget*>(Control(id));
    if (!table || row >= table->rowCount() || column >= table->columnCount()) return;
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem();
        table->setItem(row, column, item);
    }
    item->setText(QString::fromStdString(text));
}

void AutotuneDialogWindow::SetProgress(int id, int percent)
{
    if (auto* bar = qobject_cast<QProgressBar*>(Control(id))) bar->setValue(percent);
}

void AutotuneDialogWindow::ClearPlot(const std::string& title)
{
    plot_->Clear(QString::fromStdString(title));
}

void AutotuneDialogWindow::AddPlotPoint(int value, double reading)
{
    plot_->Add(value, reading);
}

void AutotuneDialogWindow::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon)
{
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                    this);
    box.exec();
}

bool AutotuneDialogWindow::AskChoice(const std::string& text, const std::string& caption, MessageIcon icon,
                                     const std::string& first, const std::string& second)
{
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::NoButton,
                    this);
    QPushButton* yes = box.addButton(QString::fromStdString(first), QMessageBox::AcceptRole);
    QPushButton* no = box.addButton(QString::fromStdString(second), QMessageBox::RejectRole);
    // A hasty Enter keeps the tune going.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

bool AutotuneDialogWindow::OpenWithDesktop(const std::string& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void AutotuneDialogWindow::EndDialog()
{
    ending_ = true;
    done(QDialog::Accepted);
}

void AutotuneDialogWindow::reject()
{
    logic_.OnClicked(autotuneids::Close);
}

void AutotuneDialogWindow::closeEvent(QCloseEvent* event)
{
    if (ending_ || logic_.OnCloseRequest()) {
        event->accept();
        ending_ = true;
        return;
    }
    event->ignore();
}

}  // namespace trelvik
