#include "app/UpDownControl.h"

#include <QToolButton>

namespace trelvik {

namespace {

QToolButton* MakeArrow(QWidget* parent, Qt::ArrowType arrow)
{
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRepeat(true);
    button->setAutoRaise(false);
    return button;
}

}  // namespace

UpDownControl::UpDownControl(QWidget* parent)
    : QWidget(parent), up_(MakeArrow(this, Qt::UpArrow)), down_(MakeArrow(this, Qt::DownArrow))
{
    setFocusPolicy(Qt::NoFocus);
    // pressed(), not clicked(): a step happens when the arrow goes down, as
    // on the native control, and an auto-repeating button emits pressed()
    // again at every repeat but not at the final release.
    connect(up_, &QToolButton::pressed, this, [this] { emit stepped(+1); });
    connect(down_, &QToolButton::pressed, this, [this] { emit stepped(-1); });
}

void UpDownControl::Release()
{
    up_->setDown(false);
    down_->setDown(false);
}

void UpDownControl::Step(int delta)
{
    if (isEnabled()) emit stepped(delta > 0 ? +1 : -1);
}

void UpDownControl::SetAccessibleNames(const QString& name)
{
    setAccessibleName(name);
    up_->setAccessibleName(name + QStringLiteral(" up"));
    down_->setAccessibleName(name + QStringLiteral(" down"));
}

void UpDownControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int upHeight = height() / 2;
    up_->setGeometry(0, 0, width(), upHeight);
    down_->setGeometry(0, upHeight, width(), height() - upHeight);
}

}  // namespace trelvik
