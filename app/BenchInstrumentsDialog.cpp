/*
 * Shows the bench instrument settings as a modal dialog and reports whether they were accepted.
 * The constructor builds the controls from the template, and Run hands the view to the logic for
 * as long as the event loop lasts. The logic then reads and writes the controls by id, with text
 * passed as UTF-8 strings. Cancelling goes through the logic too, and EndDialog sets the result
 * that Run returns.
 */
#include "app/BenchInstrumentsDialog.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace trelvik {

// The id arrays in benchids run parallel to kBenchRoles: entry r of each belongs to role r, so a
// new role needs an entry in all of them.
BenchInstrumentsDialog::BenchInstrumentsDialog(BenchDialog& logic, QWidget* parent) : QDialog(parent), logic_(logic)
{
    setWindowTitle(QString::fromUtf8(kBenchDialogCaption));
    setObjectName(QStringLiteral("benchInstruments"));
    TemplateWidgets::Options options;
    options.defaultButton = benchids::Ok;
    options.onClicked = [this](int id) { logic_.OnClicked(id); };
    widgets_.Build(*this, BenchDialogControls(), options);
    // Each field is named by its role and its label for assistive technology.
    for (std::size_t r = 0; r < kBenchRoles.size(); ++r) {
        // Only the pointer is passed on, so a role's name must end in a zero byte.
        const QString role = QString::fromUtf8(BenchRoleName(kBenchRoles[r]).data());
        Control(benchids::Resource[r])->setAccessibleName(role + QStringLiteral(" resource"));
        Control(benchids::Profile[r])->setAccessibleName(role + QStringLiteral(" profile"));
        Control(benchids::Loss[r])->setAccessibleName(role + QStringLiteral(" path loss (dB)"));
        // The role is lowered to read as a phrase: a role named "Meter" would give "Test meter".
        Control(benchids::Test[r])->setAccessibleName(QStringLiteral("Test ") + role.toLower());
    }
    Control(benchids::Found)->setAccessibleName(QStringLiteral("Instruments found"));
    Control(benchids::UseFor)->setAccessibleName(QStringLiteral("Apply to the role"));
    const QRect all = ToPixels(0, 0, kBenchDialogWidthDu, kBenchDialogHeightDu);
    setFixedSize(all.width(), all.height());
}

BenchInstrumentsDialog::~BenchInstrumentsDialog() = default;

bool BenchInstrumentsDialog::Run()
{
    logic_.OnInit(*this);
    const bool accepted = exec() == QDialog::Accepted;
    logic_.OnDestroy();
    return accepted;
}

// Handles line edits, labels and push buttons; for another kind of widget, or an absent id,
// nothing happens.
void BenchInstrumentsDialog::SetControlText(int id, const std::string& text)
{
    QWidget* widget = Control(id);
    const QString shown = QString::fromStdString(text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->setText(shown);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(shown);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setText(shown);
    }
}

// Reads combo boxes, which SetControlText does not write, but not buttons. Anything else gives an
// empty string, which a caller can't tell from an empty field.
std::string BenchInstrumentsDialog::ControlText(int id) const
{
    QWidget* widget = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText().toStdString();
    return {};
}

// Selecting the whole text lets the user type over the value at once.
void BenchInstrumentsDialog::SetControlFocus(int id)
{
    QWidget* widget = Control(id);
    if (!widget) return;
    widget->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
}

// If this comes while Run is waiting, OnDestroy is called again when the loop ends, so it must
// bear a second call.
void BenchInstrumentsDialog::SetDisplayGone()
{
    logic_.OnDestroy();
}

// ended_ is raised first, so a reject() that arrives during done() sends no second Cancel. It is
// never lowered, so each Run needs a new window.
void BenchInstrumentsDialog::EndDialog(bool accepted)
{
    ended_ = true;
    done(accepted ? QDialog::Accepted : QDialog::Rejected);
}

// QDialog's own handling of Escape and of the close button arrives here. The base method is not
// called, so the dialog stays open unless the logic ends it.
void BenchInstrumentsDialog::reject()
{
    // Cancel through the logic, which ends the dialog.
    if (!ended_) logic_.OnClicked(benchids::Cancel);
}

}  // namespace trelvik
