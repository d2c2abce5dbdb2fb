/*
 * Runs one worker thread that sleeps until a send is asked for, makes a pass over the ledger and
 * publishes how it ended. Callers and worker share the request, busy and stop flags and the last
 * state under one mutex, with one condition variable for both directions. The worker gives up the
 * mutex for the pass itself, so asking for a pass or reading the state does not wait for the
 * server.
 */
#include "records/BackgroundSync.h"

#include <system_error>
#include <utility>

namespace trelvik::records {

BackgroundSync::BackgroundSync(std::filesystem::path ledgerFile, std::string connection, Listener listener,
                               std::chrono::milliseconds retry)
    : ledgerFile_(std::move(ledgerFile)),
      connection_(std::move(connection)),
      listener_(std::move(listener)),
      retry_(retry),
      thread_([this] { Loop(); })
{
}

BackgroundSync::~BackgroundSync()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundSync::Request()
{
    {
        const std::lock_guard lock(mutex_);
        requested_ = true;
    }
    changed_.notify_all();
}

bool BackgroundSync::WaitIdle(std::chrono::milliseconds bound)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return !requested_ && !busy_; });
}

BackgroundSync::State BackgroundSync::Current() const
{
    const std::lock_guard lock(mutex_);
    return state_;
}

void BackgroundSync::Loop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        // A waiting count still at -1 is not 0, so a ledger that failed to open is retried too.
        const bool retry = state_.fault != SyncFault::None && state_.fault != SyncFault::Unavailable &&
                           state_.fault != SyncFault::BadServer && state_.waiting != 0;
        auto ready = [this] { return requested_ || stopping_; };
        if (retry) {
            if (!changed_.wait_for(lock, retry_, ready)) requested_ = true;
        } else {
            changed_.wait(lock, ready);
        }
        if (stopping_) return;
        // Cleared before the pass, so a request arriving during it survives for the next turn;
        // busy_ rises under the same lock, leaving WaitIdle no idle-looking gap.
        requested_ = false;
        busy_ = true;
        lock.unlock();

        State ended;
        std::error_code missing;
        if (!std::filesystem::exists(ledgerFile_, missing)) {
            ended.waiting = 0;  // nothing recorded yet: nothing to send
        } else {
            LedgerOpen open = OpenLedger(ledgerFile_, LedgerAccess::Record);
            if (!open.ledger) {
                ended.fault = SyncFault::Ledger;
                ended.error = open.error;
            } else {
                SyncOptions options;
                // Takes the mutex itself, so it relies on the unlock above.
                options.stop = [this] {
                    const std::lock_guard stopLock(mutex_);
                    return stopping_;
                };
                const SyncResult result = SyncToServer(*open.ledger, connection_, options);
                ended.waiting = result.waiting;
                ended.sent = result.sent;
                ended.fault = result.fault;
                ended.error = result.error;
            }
        }

        lock.lock();
        ended.passes = state_.passes + 1;
        state_ = ended;
        busy_ = false;
        lock.unlock();
        changed_.notify_all();
        // Called unlocked, so a listener may use Current or Request; WaitIdle can return before it
        // finishes.
        if (listener_) listener_(ended);
        lock.lock();
    }
}

}  // namespace trelvik::records
