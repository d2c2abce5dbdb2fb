/*
 * Lists the stored records of one serial and lets the user show, compare or restore them. List
 * asks the logic for a serial's records, and Fill then rebuilds the list and the text below it
 * from the logic's state. The buttons turn the selection into row numbers and pass those to the
 * logic, so the list must keep the order of the logic's rows. SelectionChanged enables just the
 * buttons that suit the number of rows picked.
 */
#include "app/HistoryDialogWindow.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/Texts.h"

namespace trelvik {

namespace {

// Passes the length along, so a zero byte inside the text does not cut it short.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

HistoryDialogWindow::HistoryDialogWindow(HistoryDialog& logic, QWidget* parent) : QDialog(parent), logic_(logic)
{
    setWindowTitle(QString::fromUtf8(text::HistoryCaption));
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* layout = new QVBoxLayout(this);

    auto* serialRow = new QHBoxLayout;
    auto* serialLabel = new QLabel(QStringLiteral("&Serial:"), this);
    serial_ = new QLineEdit(Utf8(logic_.ListedSerial()), this);
    serial_->setMaxLength(64);
    // The label's access key moves the focus to its buddy, the field.
    serialLabel->setBuddy(serial_);
    auto* listSerial = new QPushButton(QStringLiteral("&List"), this);
    // Enter in the field already clicks List through returnPressed; as the dialog's default button
    // it could be clicked a second time.
    listSerial->setAutoDefault(false);
    serialRow->addWidget(serialLabel);
    serialRow->addWidget(serial_, 1);
    serialRow->addWidget(listSerial);
    layout->addLayout(serialRow);

    auto* header = new QLabel(QString::fromUtf8(HistoryDialog::RowsHeader()), this);
    // The heading, the list and the text share one fixed-width font so that their columns can line
    // up.
    header->setFont(fixed);
    header->setTextFormat(Qt::PlainText);
    layout->addWidget(header);
    list_ = new QListWidget(this);
    list_->setFont(fixed);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The stretch factors share the spare height one to two between the list and the text.
    layout->addWidget(list_, 1);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setFont(fixed);
    // Long lines scroll sideways, since wrapping would break up the columns.
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(text_, 2);

    auto* buttons = new QDialogButtonBox(this);
    show_ = buttons->addButton(QStringLiteral("S&how"), QDialogButtonBox::ActionRole);
    compare_ = buttons->addButton(QStringLiteral("&Compare"), QDialogButtonBox::ActionRole);
    restore_ = buttons->addButton(QStringLiteral("&Restore\u2026"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    for (QPushButton* button : {show_, compare_, restore_}) button->setAutoDefault(false);
    layout->addWidget(buttons);
    resize(860, 560);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemSelectionChanged, this, &HistoryDialogWindow::SelectionChanged);
    // Goes through the button, so a double click does nothing while Show is disabled.
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { show_->click(); });
    connect(listSerial, &QPushButton::clicked, this, [this] {
        // Spaces around a pasted serial are dropped. Fill runs whatever the outcome, so an error
        // from the logic is shown as well.
        logic_.List(serial_->text().trimmed().toStdString());
        Fill();
    });
    connect(serial_, &QLineEdit::returnPressed, listSerial, &QPushButton::click);
    connect(show_, &QPushButton::clicked, this, [this] {
        const auto rows = Selected();
        if (!rows.empty()) text_->setPlainText(Utf8(logic_.Show(rows.front())));
    });
    connect(compare_, &QPushButton::clicked, this, [this] {
        // Two records with each other; one with the fields.
        const auto rows = Selected();
        // Selected() sorts newest first, so the older record is passed first: with rows 2 and 5
        // picked, the call is Compare(5, 2).
        if (rows.size() == 2) text_->setPlainText(Utf8(logic_.Compare(rows[1], rows[0])));
        else if (rows.size() == 1) text_->setPlainText(Utf8(logic_.CompareWithFields(rows.front())));
    });
    connect(restore_, &QPushButton::clicked, this, [this] {
        const auto rows = Selected();
        if (rows.size() != 1) return;
        // Success closes the dialog. On failure it stays open, and the text changes only if the
        // logic gives a reason.
        if (logic_.Restore(rows.front())) {
            accept();
        } else if (!logic_.Refusal().empty()) {
            text_->setPlainText(Utf8(logic_.Refusal()));
        }
    });
    // Comes last because Fill ends in SelectionChanged, which uses all three buttons.
    Fill();
}

// An error takes precedence over the count, so a failed listing is not reported as having no
// records.
void HistoryDialogWindow::Fill()
{
    list_->clear();
    for (const std::string& row : logic_.Rows()) list_->addItem(Utf8(row));
    if (!logic_.Error().empty()) {
        text_->setPlainText(Utf8(logic_.Error()));
    } else if (logic_.Count() == 0) {
        text_->setPlainText(QStringLiteral("No records of ") + Utf8(logic_.ListedSerial()) + QStringLiteral("."));
    } else {
        text_->setPlainText(QString::number(logic_.Count()) + QStringLiteral(" records of ") +
                            Utf8(logic_.ListedSerial()) +
                            QStringLiteral(", newest first. Pick one to show or restore, or two to compare "
                                           "(one alone is compared with the fields)."));
        // Picks the newest record, so Show, Compare and Restore are usable at once.
        list_->setCurrentRow(0);
    }
    // An empty list may emit no selection signal, and the buttons start out enabled, so their
    // state is set here in any case.
    SelectionChanged();
}

// Qt promises no order for the selected rows; the sort gives the callers a fixed one, with the
// smallest row, the newest record, at the front.
std::vector<std::size_t> HistoryDialogWindow::Selected() const
{
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
        rows.push_back(static_cast<std::size_t>(index.row()));
    }
    std::sort(rows.begin(), rows.end());  // newest first
    return rows;
}

// With no row or with three or more, all three buttons are off; with two, only Compare is on.
void HistoryDialogWindow::SelectionChanged()
{
    const std::size_t count = Selected().size();
    show_->setEnabled(count == 1);
    compare_->setEnabled(count == 1 || count == 2);
    restore_->setEnabled(count == 1);
}

}  // namespace trelvik
