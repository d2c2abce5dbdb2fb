/*
 * Runs queued callbacks in order on one thread that the object starts and joins. Invoke and Post
 * queue a task, and the thread's loop passes it to RunOne, which runs it and wakes the caller
 * waiting in Invoke. ServeUntil runs the same loop nested inside a callback, so calls are still
 * served while that callback waits. One mutex guards the queue and the task states.
 */
#include "tests/support/QueueUiThread.h"

namespace trelvik::testing {

struct QueueUiThread::Task {
    enum class State { Pending, Running, Done, Cancelled };
    std::function<void()> fn;
    State state = State::Pending;
    std::condition_variable done;
};

QueueUiThread::QueueUiThread()
{
    thread_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (true) {
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Leaves only once the queue is empty, so calls queued before the destructor still
            // run.
            if (queue_.empty() && stopping_) return;
            RunOne(lock);
        }
    });
}

QueueUiThread::~QueueUiThread()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

bool QueueUiThread::IsCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

// Needs the lock held and a task queued. The lock is let go around fn so that fn can queue calls
// or serve others itself.
void QueueUiThread::RunOne(std::unique_lock<std::mutex>& lock)
{
    auto task = queue_.front();
    queue_.pop_front();
    if (task->state == Task::State::Cancelled) return;
    task->state = Task::State::Running;
    lock.unlock();
    task->fn();
    lock.lock();
    task->state = Task::State::Done;
    task->done.notify_all();
}

bool QueueUiThread::Invoke(std::function<void()> fn, std::stop_token stop)
{
    if (IsCurrent()) {
        fn();
        return true;
    }
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    // Registered before the lock is taken: a callback for a stop already
    // requested runs right here, and takes the lock itself.
    std::stop_callback wake(stop, [this, task] {
        std::lock_guard l(mutex_);
        task->done.notify_all();
    });
    // Declared after `wake`, so it unlocks first: destroying `wake` may wait for a callback that
    // needs this mutex.
    std::unique_lock lock(mutex_);
    queue_.push_back(task);
    cv_.notify_all();
    task->done.wait(lock, [&] {
        if (task->state == Task::State::Done) return true;
        // Only a task not yet started can be withdrawn; a running one is waited for in spite of
        // the stop.
        if (task->state == Task::State::Pending && stop.stop_requested()) {
            task->state = Task::State::Cancelled;
            return true;
        }
        return false;
    });
    return task->state == Task::State::Done;
}

void QueueUiThread::Post(std::function<void()> fn)
{
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    cv_.notify_all();
}

void QueueUiThread::ServeUntil(const std::function<bool()>& done)
{
    std::unique_lock lock(mutex_);
    while (true) {
        lock.unlock();
        const bool finished = done();
        lock.lock();
        if (finished) return;
        cv_.wait(lock, [this] { return !queue_.empty(); });
        RunOne(lock);
    }
}

}  // namespace trelvik::testing
