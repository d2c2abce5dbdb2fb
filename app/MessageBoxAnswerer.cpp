/*
 * A repeating timer polls from whatever event loop the open box runs, so the code blocked in that
 * box gets its answer and carries on.
 */
#include "app/MessageBoxAnswerer.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "app/QuorbelDialog.h"

namespace trelvik {

MessageBoxAnswerer::MessageBoxAnswerer(QObject* parent) : QObject(parent)
{
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &MessageBoxAnswerer::Look);
}

void MessageBoxAnswerer::Start()
{
    timer_.start();
}

void MessageBoxAnswerer::Stop()
{
    timer_.stop();
}

void MessageBoxAnswerer::Look()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->property("trelvikAnswered").toBool()) return;
    // Marked before the callback and the click, so a later tick that still finds this box open
    // does not record it twice.
    box->setProperty("trelvikAnswered", true);

    AnsweredBox seen;
    // RunBox keeps the text here before BoxText turns "\r\n" into "\n"; other boxes give their
    // shown text.
    const QVariant given = box->property(QuorbelDialog::kBoxTextProperty);
    seen.text = (given.isValid() ? given.toString() : box->text()).toStdString();
    seen.caption = box->windowTitle().toStdString();
    switch (box->icon()) {
    case QMessageBox::Warning: seen.icon = MessageIcon::Exclamation; break;
    case QMessageBox::Critical: seen.icon = MessageIcon::Stop; break;
    default: seen.icon = MessageIcon::Information; break;
    }
    answered_.push_back(seen);
    if (onAnswer_) onAnswer_(seen);

    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
    } else {
        // AskTwoWays adds no OK button; done() leaves clickedButton() null, so it returns false,
        // as for the second choice.
        box->done(QMessageBox::Ok);
    }
}

}  // namespace trelvik
