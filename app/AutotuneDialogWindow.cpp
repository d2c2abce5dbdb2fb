/*
 * Puts the auto-tune logic on screen and carries events both ways between it and the Qt widgets.
 * The constructor builds the controls from the dialog's template and sets the plot beside them.
 * Run lends this view to the logic, waits in a nested event loop and then takes the view back.
 * Clicks leave as control ids or table rows, and the logic answers through the view methods, which
 * look a widget up by id and cast it to the type they need. A close has to be agreed with the
 * logic, and ending_ records that this has been settled.
 */
#include "app/AutotuneDialogWindow.h"
#include "app/ReadingsPlot.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

namespace trelvik {

namespace {

// The chart's width beside the template, in dialog units.
constexpr int kChartWidthDu = 220;

// Makes the two kinds of control handled here and returns null for others. The parent owns the
// widget.
QWidget* MakeTableOrBar(const ControlTemplate& c, QWidget* parent)
{
    if (c.kind == ControlKind::ProgressBar) {
        auto* bar = new QProgressBar(parent);
        // The range matches the percent given to SetProgress; QProgressBar ignores a value outside
        // it.
        bar->setRange(0, 100);
        return bar;
    }
    if (c.kind != ControlKind::Table) return nullptr;
    // One row for each entry of autotuneids::Tick. The cells start without items; SetTableCell
    // makes each one when it is first written.
    auto* table = new QTableWidget(static_cast<int>(autotuneids::Tick.size()), static_cast<int>(kAutotuneColumns.size()),
                                   parent);
    QStringList headings;
    for (const char* heading : kAutotuneColumns) headings << QString::fromUtf8(heading);
    table->setHorizontalHeaderLabels(headings);
    table->verticalHeader()->setVisible(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The numbers' columns as wide as they need, so the status reads in full.
    for (int column = 0; column + 1 < table->columnCount(); ++column) {
        // The loop stops one short of the end: with four columns, 0 to 2 fit their contents and 3
        // takes the width left over.
        table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
    table->horizontalHeader()->setStretchLastSection(true);
    // Tab then leaves the table for the next control instead of stepping from cell to cell.
    table->setTabKeyNavigation(false);
    return table;
}

}  // namespace

// The template must hold the Table, Profile and Progress ids, because the accessible names are set
// straight on the widgets found for them.
AutotuneDialogWindow::AutotuneDialogWindow(AutotuneDialog& logic, QWidget* parent) : QDialog(parent), logic_(logic)
{
    setWindowTitle(QString::fromUtf8(kAutotuneDialogCaption));
    setObjectName(QStringLiteral("autotune"));
    TemplateWidgets::Options options;
    options.boxMargin = 20;
    options.onClicked = [this](int id) { logic_.OnClicked(id); };
    options.makeOther = [this](const ControlTemplate& c) { return MakeTableOrBar(c, this); };
    // Has to run before the Control lookups below, which find the widgets made here.
    widgets_.Build(*this, AutotuneDialogControls(), options);
    Control(autotuneids::Table)->setAccessibleName(QStringLiteral("Settings"));
    // A click on a row plots that setting (the user's click only, not the
    // selection that follows the tune).
    connect(qobject_cast<QTableWidget*>(Control(autotuneids::Table)), &QTableWidget::cellClicked, this,
            [this](int row, int /*column*/) { logic_.OnRowClicked(row); });
    Control(autotuneids::Profile)->setAccessibleName(QStringLiteral("Tuning profile"));
    Control(autotuneids::Progress)->setAccessibleName(QStringLiteral("Progress"));

    // The current setting's readings against the code, beside the table.
    plot_ = new ReadingsPlot(this);
    plot_->setObjectName(QStringLiteral("readingsPlot"));
    // Starts where the template ends and keeps a margin of 7 units: the chart area is 220 wide and
    // the plot 213, which leaves 7 at the right, and taking 14 off the height leaves 7 above and
    // below.
    plot_->setGeometry(ToPixels(kAutotuneDialogWidthDu, 7, kChartWidthDu - 7, kAutotuneDialogHeightDu - 14));
    const QRect all = ToPixels(0, 0, kAutotuneDialogWidthDu + kChartWidthDu, kAutotuneDialogHeightDu);
    // The plot is placed by fixed coordinates and no layout would move it, so the window may not
    // be resized.
    setFixedSize(all.width(), all.height());
}

AutotuneDialogWindow::~AutotuneDialogWindow() = default;

// The logic must have its view before the loop starts, since OnInit may fill the controls.
// OnDestroy follows whichever way the loop ended. ending_ is never lowered again, so each Run
// needs a new window if closing is to ask the logic.
void AutotuneDialogWindow::Run()
{
    logic_.OnInit(*this);
    if (QWidget* first = Control(autotuneids::Profile)) first->setFocus(Qt::OtherFocusReason);
    exec();
    logic_.OnDestroy();
}


int AutotuneDialogWindow::PlottedPoints() const
{
    return static_cast<int>(plot_->Points().size());
}

void AutotuneDialogWindow::SetChecked(int id, bool checked)
{
    if (auto* box = qobject_cast<QCheckBox*>(Control(id))) box->setChecked(checked);
}

// False also when the id is absent or is not a check box.
bool AutotuneDialogWindow::IsChecked(int id) const
{
    auto* box = qobject_cast<QCheckBox*>(Control(id));
    return box && box->isChecked();
}

// Text for a row or column past the end is dropped, as is text for an id that is not a table.
void AutotuneDialogWindow::SetTableCell(int id, int row, int column, const std::string& text)
{
    auto* table = qobject_cast<QTableWidget*>(Control(id));
    if (!table || row >= table->rowCount() || column >= table->columnCount()) return;
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem();
        // The table takes ownership of the item; later writes to the cell reuse it.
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

void AutotuneDialogWindow::SetPlotBand(double low, double high)
{
    plot_->SetBand(low, high);
}

void AutotuneDialogWindow::MarkPlotTaken(int value, double reading)
{
    plot_->MarkTaken(value, reading);
}

// Selecting a row from code does not emit cellClicked, so this does not come back to the logic as
// OnRowClicked.
void AutotuneDialogWindow::ShowTableRow(int id, int row)
{
    auto* table = qobject_cast<QTableWidget*>(Control(id));
    if (!table || row < 0 || row >= table->rowCount()) return;
    table->selectRow(row);
    // EnsureVisible scrolls only when the row is out of sight, so the table stays still while the
    // tune moves through visible rows.
    table->scrollTo(table->model()->index(row, 0), QAbstractItemView::EnsureVisible);
}

void AutotuneDialogWindow::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon)
{
    TemplateWidgets::ShowMessageBox(this, text, caption, icon);
}

// True only when the button labelled by first was pressed; Escape or closing the box counts as
// second. The box owns both buttons, so the pointers hold until the return.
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

// True means that the desktop took the request, not that a program has shown the file.
bool AutotuneDialogWindow::OpenWithDesktop(const std::string& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

// Returns an empty string when the user cancels. decodeName and encodeName convert between Qt's
// text and the file system's own encoding, so the path comes back in the form that file calls
// expect.
std::string AutotuneDialogWindow::AskProfilePath(const std::string& folder)
{
    const QString start = folder.empty() ? QDir::homePath() : QFile::decodeName(QByteArray::fromStdString(folder));
    QFileDialog chooser(this, QStringLiteral("Open tuning profile"), start);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setNameFilters({QStringLiteral("Tuning profiles (*.json)"), QStringLiteral("All files (*)")});
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return {};
    return QFile::encodeName(chooser.selectedFiles().constFirst()).toStdString();
}

// The flag goes up before done(), so a close event that arrives while the dialog is ending is
// accepted without asking the logic again.
void AutotuneDialogWindow::EndDialog()
{
    ending_ = true;
    done(QDialog::Accepted);
}

// Only tells the logic to stop using the view; Run still calls OnDestroy once its loop returns.
void AutotuneDialogWindow::SetDisplayGone()
{
    logic_.OnViewGone();
}

// Does not call QDialog::reject, so the dialog stays open until the logic answers the click with
// EndDialog.
void AutotuneDialogWindow::reject()
{
    logic_.OnClicked(autotuneids::Close);
}

// The logic is asked only when the end is not yet settled, because the test stops at a raised
// ending_. A refusal ignores the event, which makes Qt keep the window open.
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
