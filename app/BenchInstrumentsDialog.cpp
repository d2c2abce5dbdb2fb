#include "app/BenchInstrumentsDialog.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace trelvik {

namespace {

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

BenchInstrumentsDialog::BenchInstrumentsDialog(BenchDialog& logic, QWidget* parent) : QDialog(parent), logic_(logic)
{
    setWindowTitle(QString::fromUtf8(kBenchDialogCaption));
    setObjectName(QStringLiteral("benchInstruments"));
    const QFontMetrics metrics(font());
    unitX_ = metrics.averageCharWidth();
    unitY_ = metrics.height();
    // Wider where a label's or button's text would not fit its box.
    for (const ControlTemplate& c : BenchDialogControls()) {
        if (c.kind != ControlKind::Static && c.kind != ControlKind::PushButton && c.kind != ControlKind::GroupBox) continue;
        if (c.w <= 0 || *c.text == '\0') continue;
        const int margin = c.kind == ControlKind::Static ? 2 : 12;
        const double needed = (metrics.horizontalAdvance(WithoutAccessKey(c.text)) + margin) * 4.0 / c.w;
        unitX_ = std::max(unitX_, needed);
    }

    QWidget* lastLabel = nullptr;
    for (const ControlTemplate& c : BenchDialogControls()) {
        const QString text = QString::fromUtf8(c.text);
        QWidget* widget = nullptr;
        switch (c.kind) {
        case ControlKind::GroupBox: {
            auto* group = new QGroupBox(text, this);
            group->setFocusPolicy(Qt::NoFocus);
            widget = group;
            break;
        }
        case ControlKind::Static: {
            auto* label = new QLabel(text, this);
            if (c.id != -1) {
                // Results and profile errors: two lines, and copied with the mouse.
                label->setWordWrap(true);
                label->setTextInteractionFlags(Qt::TextSelectableByMouse);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            } else {
                label->setTextFormat(Qt::PlainText);
            }
            if (text.contains(QLatin1Char('&'))) lastLabel = label;
            widget = label;
            break;
        }
        case ControlKind::Edit: widget = new QLineEdit(this); break;
        case ControlKind::DropList: widget = new QComboBox(this); break;
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, this);
            const int id = c.id;
            button->setDefault(id == benchids::Ok);
            button->setAutoDefault(id == benchids::Ok);
            connect(button, &QPushButton::clicked, this, [this, id] { logic_.OnClicked(id); });
            widget = button;
            break;
        }
        // Controls the Bench instruments dialog does not have.
        case ControlKind::UpDown:
        case ControlKind::CheckBox:
        case ControlKind::Table:
        case ControlKind::ProgressBar: continue;
        }
        if (c.tabStop && lastLabel && widget != lastLabel) {
            static_cast<QLabel*>(lastLabel)->setBuddy(widget);
            lastLabel = nullptr;
        }
        widget->setGeometry(ToPixels(c.x, c.y, c.w, c.kind == ControlKind::DropList ? 14 : c.h));
        widget->setProperty("controlId", c.id);
        if (c.id != -1) {
            widget->setObjectName(QString::number(c.id));
            controls_[c.id] = widget;
        }
        if (c.kind == ControlKind::GroupBox) widget->lower();
        if (c.kind != ControlKind::Static && c.kind != ControlKind::GroupBox) {
            widget->setAccessibleName(WithoutAccessKey(c.text));
        }
    }
    // Each field is named by its role and its label for assistive technology.
    for (std::size_t r = 0; r < kBenchRoles.size(); ++r) {
        const QString role = QString::fromUtf8(BenchRoleName(kBenchRoles[r]).data());
        controls_[benchids::Resource[r]]->setAccessibleName(role + QStringLiteral(" resource"));
        controls_[benchids::Profile[r]]->setAccessibleName(role + QStringLiteral(" profile"));
        controls_[benchids::Loss[r]]->setAccessibleName(role + QStringLiteral(" path loss (dB)"));
        controls_[benchids::Test[r]]->setAccessibleName(QStringLiteral("Test ") + role.toLower());
    }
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

QRect BenchInstrumentsDialog::ToPixels(int x, int y, int w, int h) const
{
    const auto px = [this](int du) { return static_cast<int>(du * unitX_ / 4.0 + 0.5); };
    const auto py = [this](int du) { return (du * unitY_ + 4) / 8; };
    return {px(x), py(y), px(w), py(h)};
}

QWidget* BenchInstrumentsDialog::Control(int id) const
{
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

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

std::string BenchInstrumentsDialog::ControlText(int id) const
{
    QWidget* widget = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText().toStdString();
    return {};
}

void BenchInstrumentsDialog::EnableControl(int id, bool enable)
{
    if (QWidget* widget = Control(id)) widget->setEnabled(enable);
}

void BenchInstrumentsDialog::SetListItems(int id, const std::vector<std::string>& items)
{
    auto* combo = qobject_cast<QComboBox*>(Control(id));
    if (!combo) return;
    combo->clear();
    for (const std::string& item : items) combo->addItem(QString::fromStdString(item));
}

void BenchInstrumentsDialog::SelectListItem(int id, int index)
{
    if (auto* combo = qobject_cast<QComboBox*>(Control(id))) combo->setCurrentIndex(index);
}

int BenchInstrumentsDialog::SelectedListItem(int id) const
{
    auto* combo = qobject_cast<QComboBox*>(Control(id));
    return combo ? combo->currentIndex() : -1;
}

void BenchInstrumentsDialog::SetControlFocus(int id)
{
    QWidget* widget = Control(id);
    if (!widget) return;
    widget->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
}

void BenchInstrumentsDialog::ShowMessageBox(const std::string& text, const std::string& caption, MessageIcon icon)
{
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), shown, QMessageBox::Ok, this);
    box.exec();
}

void BenchInstrumentsDialog::EndDialog(bool accepted)
{
    ended_ = true;
    done(accepted ? QDialog::Accepted : QDialog::Rejected);
}

void BenchInstrumentsDialog::reject()
{
    // Cancel through the logic, which ends the dialog.
    if (!ended_) logic_.OnClicked(benchids::Cancel);
}

}  // namespace trelvik
