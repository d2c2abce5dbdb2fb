#pragma once
// Answers a Qt file chooser from inside its own loop, as a user would:
// the tests that open one through the window's keys or buttons share these.

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <functional>

namespace trelvik::testing {

// QFileDialog::selectFile leaves the name field alone while it has the
// focus, so the name is also typed there.
inline void ChooseFile(QFileDialog& chooser, const QString& path)
{
    chooser.selectFile(path);
    if (auto* nameField = chooser.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) nameField->setText(path);
}

// Runs `action`, which opens a file chooser, and answers the chooser
// from inside its own loop: `choose` picks the file and returns its name
// (without folder), then it is accepted. False when no chooser opened.
inline bool AnswerChooser(const std::function<void()>& action,
                          const std::function<QString(QFileDialog&)>& choose)
{
    QTimer look;
    bool answered = false;
    QString name;
    int steadyLooks = 0;
    int looks = 0;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (chooser == nullptr || answered) return;
        // The chooser lists its folder in the background and may put its
        // own proposal back once the listing is in: choose again until
        // the choice has held over a few looks, then accept it.
        const bool holds = !name.isEmpty() && QFileInfo(chooser->selectedFiles().value(0)).fileName().startsWith(name);
        if (++looks > 300) {  // three seconds: give up rather than hang
            QMetaObject::invokeMethod(chooser, "reject");
            return;
        }
        if (!holds) {
            name = choose(*chooser);
            steadyLooks = 0;
            return;
        }
        if (++steadyLooks < 3) return;
        answered = true;
        QMetaObject::invokeMethod(chooser, "accept");
    });
    look.start(10);
    action();
    look.stop();
    return answered;
}

}  // namespace trelvik::testing
