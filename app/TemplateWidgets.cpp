/*
 * Turns a table of control templates into child widgets of a dialog and gives access to them by
 * id. Build must run first, with the dialog's font already set: it derives the pixel units that
 * ToPixels uses and fills the id map that Control searches. The setters and getters go through
 * Control and do nothing, or return -1, when the id is unknown or names another kind of widget.
 * The map holds plain pointers to widgets the dialog owns, so it is of use only while the dialog
 * lives.
 */
#include "app/TemplateWidgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace trelvik {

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

void TemplateWidgets::Build(QDialog& dialog, std::span<const ControlTemplate> controls, const Options& options)
{
    // Both passes depend on this order: the unit must have its final width before the first
    // ToPixels call, or earlier controls would be scaled differently from later ones.
    const QFontMetrics metrics(dialog.font());
    unitX_ = metrics.averageCharWidth();
    unitY_ = metrics.height();
    // Wider where a label's, button's, tick's or group's text would not fit its box.
    for (const ControlTemplate& c : controls) {
        if (c.kind != ControlKind::Static && c.kind != ControlKind::PushButton && c.kind != ControlKind::CheckBox &&
            c.kind != ControlKind::GroupBox) {
            continue;
        }
        // The width is the divisor below, so a zero must not get through.
        if (c.w <= 0 || *c.text == '\0') continue;
        const int margin = c.kind == ControlKind::Static ? 2 : options.boxMargin;
        // The widest need wins for the whole dialog, which keeps the proportions. A 60-pixel label
        // with margin 2 in a box 40 units wide needs 62 * 4 / 40 = 6.2, and ToPixels then gives
        // that box 62 pixels.
        unitX_ = std::max(unitX_, (metrics.horizontalAdvance(WithoutAccessKey(c.text)) + margin) * 4.0 / c.w);
    }

    QLabel* lastLabel = nullptr;
    for (const ControlTemplate& c : controls) {
        const QString text = QString::fromUtf8(c.text);
        const int id = c.id;
        QWidget* widget = nullptr;
        switch (c.kind) {
        case ControlKind::GroupBox: widget = new QGroupBox(text, &dialog); break;
        case ControlKind::Static: {
            auto* label = new QLabel(text, &dialog);
            label->setTextFormat(Qt::PlainText);
            if (id != -1) {
                // Results and statuses: wrapped, and copied with the mouse.
                label->setWordWrap(true);
                label->setTextInteractionFlags(Qt::TextSelectableByMouse);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            }
            // Remembered until the next tab stop, which becomes its buddy, so that Alt with the
            // underlined letter moves the focus there. A later label with an ampersand takes its
            // place.
            if (text.contains(QLatin1Char('&'))) lastLabel = label;
            widget = label;
            break;
        }
        case ControlKind::Edit: widget = new QLineEdit(&dialog); break;
        case ControlKind::DropList: widget = new QComboBox(&dialog); break;
        case ControlKind::CheckBox: widget = new QCheckBox(text, &dialog); break;
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, &dialog);
            button->setDefault(id == options.defaultButton);
            // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could
            // then press one other than the chosen default.
            button->setAutoDefault(id == options.defaultButton);
            // The handler is copied into the lambda, so the click does not depend on the options
            // outliving Build.
            QObject::connect(button, &QPushButton::clicked, &dialog, [onClicked = options.onClicked, id] {
                if (onClicked) onClicked(id);
            });
            widget = button;
            break;
        }
        case ControlKind::Table:
        case ControlKind::ProgressBar:
        case ControlKind::UpDown: widget = options.makeOther ? options.makeOther(c) : nullptr; break;
        }
        // A control that was not made gets no map entry, and a waiting label stays free for the
        // next tab stop.
        if (widget == nullptr) continue;
        if (c.tabStop && lastLabel && widget != lastLabel) {
            lastLabel->setBuddy(widget);
            lastLabel = nullptr;
        }
        // A drop list's template height is ignored; its closed box is 14 units high.
        widget->setGeometry(ToPixels(c.x, c.y, c.w, c.kind == ControlKind::DropList ? 14 : c.h));
        widget->setFocusPolicy(c.tabStop ? Qt::StrongFocus : Qt::NoFocus);
        widget->setProperty("controlId", id);
        // Controls with id -1 can't be looked up. Of two controls sharing another id, the later
        // one is found.
        if (id != -1) {
            widget->setObjectName(QString::number(id));
            controls_[id] = widget;
        }
        // Behind its siblings, or a frame created after the controls inside it would cover them
        // and take their clicks.
        if (c.kind == ControlKind::GroupBox) widget->lower();
        if (c.kind != ControlKind::Static && c.kind != ControlKind::GroupBox) {
            widget->setAccessibleName(WithoutAccessKey(c.text));
        }
    }
}

QWidget* TemplateWidgets::Control(int id) const
{
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

QRect TemplateWidgets::ToPixels(int x, int y, int w, int h) const
{
    const auto px = [this](int du) { return static_cast<int>(du * unitX_ / 4.0 + 0.5); };
    // Integer rounding to the nearest pixel: 14 units at a font height of 17 give (238 + 4) / 8 =
    // 30.
    const auto py = [this](int du) { return (du * unitY_ + 4) / 8; };
    return {px(x), py(y), px(w), py(h)};
}

void TemplateWidgets::SetLabelText(int id, const std::string& text)
{
    if (auto* label = qobject_cast<QLabel*>(Control(id))) label->setText(QString::fromStdString(text));
}

void TemplateWidgets::Enable(int id, bool enable)
{
    if (QWidget* widget = Control(id)) widget->setEnabled(enable);
}

void TemplateWidgets::SetListItems(int id, const std::vector<std::string>& items)
{
    auto* combo = qobject_cast<QComboBox*>(Control(id));
    if (!combo) return;
    // Clearing drops the selection too, so a caller that wants to keep it must select again
    // afterwards.
    combo->clear();
    for (const std::string& item : items) combo->addItem(QString::fromStdString(item));
}

void TemplateWidgets::SelectListItem(int id, int index)
{
    if (auto* combo = qobject_cast<QComboBox*>(Control(id))) combo->setCurrentIndex(index);
}

int TemplateWidgets::SelectedListItem(int id) const
{
    auto* combo = qobject_cast<QComboBox*>(Control(id));
    // -1 also stands for a list with nothing selected.
    return combo ? combo->currentIndex() : -1;
}

void TemplateWidgets::ShowMessageBox(QWidget* owner, const std::string& text, const std::string& caption,
                                     MessageIcon icon)
{
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(ToQtIcon(icon), QString::fromStdString(caption), shown, QMessageBox::Ok, owner);
    // Blocks in an event loop of its own until the box is dismissed, so other events of the
    // program still run meanwhile.
    box.exec();
}

}  // namespace trelvik
