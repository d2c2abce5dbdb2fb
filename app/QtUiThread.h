#pragma once
// The window's thread for the logic, on Qt: the GUI thread. Calls from other
// threads are queued to a QObject that lives there and run by whatever event
// loop the GUI thread is in (the dialog's, a message box's, ServeUntil's).

#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/UiThread.h"

namespace trelvik {

class QtUiThread final : public UiThread {
public:
    // Construct on the GUI thread, after the QApplication.
    QtUiThread();
    // Calls still waiting to be served are dropped; their Invoke returns false.
    ~QtUiThread() override;
    QtUiThread(const QtUiThread&) = delete;
    QtUiThread& operator=(const QtUiThread&) = delete;

    bool IsCurrent() const override;
    bool Invoke(std::function<void()> fn, std::stop_token stop = {}) override;
    void Post(std::function<void()> fn) override;
    void ServeUntil(const std::function<bool()>& done) override;

private:
    struct Call;
    // Queues `run` to the GUI thread unless the object is going away.
    bool Queue(std::function<void()> run);

    QObject receiver_;
    std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::weak_ptr<Call>> waiting_;
};

}  // namespace trelvik
