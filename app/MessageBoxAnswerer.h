#pragma once
// Answers the window's message boxes without a user: while it is running it
// looks for a QMessageBox at the top of the modal stack, records its text,
// caption and icon, and presses its OK button. The demo walkthrough and the
// tests use it; the program never does on its own.

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

#include "ui/DlgView.h"

namespace trelvik {

struct AnsweredBox {
    std::string text;  // as the logic gave it (line breaks included)
    std::string caption;
    MessageIcon icon;
};

class MessageBoxAnswerer : public QObject {
    Q_OBJECT
public:
    explicit MessageBoxAnswerer(QObject* parent = nullptr);

    void Start();
    void Stop();

    // Called for every box just before it is answered.
    void SetOnAnswer(std::function<void(const AnsweredBox&)> onAnswer) { onAnswer_ = std::move(onAnswer); }

    const std::vector<AnsweredBox>& Answered() const { return answered_; }
    void Clear() { answered_.clear(); }

private:
    void Look();

    QTimer timer_;
    std::vector<AnsweredBox> answered_;
    std::function<void(const AnsweredBox&)> onAnswer_;
};

}  // namespace trelvik
