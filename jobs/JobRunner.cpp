#include "jobs/JobRunner.h"

#include "jobs/Jobs.h"

#include <algorithm>
#include <system_error>

namespace trelvik {

JobRunner::JobRunner(RadioSession& session, Client& client) : session_(session), client_(client) {}

JobRunner::~JobRunner()
{
    Shutdown();
}

JobRunner::Launch JobRunner::LaunchJob(JobKind kind, const std::function<bool()>& mayRun)
{
    // At most one job at a time: the jobs share the session.
    if (running_) return Launch::Busy;

    const bool opened = session_.Open();
    if (const std::string note = session_.TakeLinkNote(); !note.empty()) client_.OnLinkNote(note);
    if (!opened) return Launch::NoLink;
    if (mayRun && !mayRun()) return Launch::Declined;

    kind_ = kind;
    if (!session_.StartMonitor()) return Launch::NoMonitor;

    // The worker is made for the first job and waits for the next one after
    // each: a thread started afresh for every job costs a live step more
    // than the window's own work does.
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread(&JobRunner::Work, this);
        } catch (const std::system_error&) {
            return Launch::NoThread;
        }
    }
    {
        std::lock_guard lock(mutex_);
        running_ = true;
        jobWaiting_ = true;
        ++jobsLaunched_;
    }
    wake_.notify_one();
    return Launch::Started;
}

JobRunner::Launch JobRunner::RunToEnd(JobKind kind, const std::function<bool()>& mayRun)
{
    const Launch launch = LaunchJob(kind, mayRun);
    if (launch != Launch::Started) {
        // A window keeps the link of a launch that did not start for its next
        // press; a caller that waits is done with it.
        if (launch != Launch::Busy) session_.EndJob();
        return launch;
    }
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_.load() && jobsEnded_ == jobsLaunched_; });
    return launch;
}

void JobRunner::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return jobWaiting_ || quitting_; });
        if (!jobWaiting_) return;
        jobWaiting_ = false;
        lock.unlock();

        // A program that held the radio before ended (killed, crashed) while
        // it may have been transmitting: off first, with its own tries.
        if (session_.TakeSwitchOffFirst()) TurnTransmitterOff(session_);
        client_.RunJob(kind_.load());
        session_.EndJob();

        lock.lock();
        running_ = false;
        client_.OnJobEnded();
        ++jobsEnded_;
        lastJobEnd_ = std::chrono::steady_clock::now();
        idle_.notify_all();
    }
}

bool JobRunner::QueueLiveStepWhileRunning(JobKind kind)
{
    if (!running_) return false;
    // Never lost, never a second job: the step runs when the job ends, with
    // the values the editors hold then.
    if (std::find(pendingLiveSteps_.begin(), pendingLiveSteps_.end(), kind) == pendingLiveSteps_.end()) {
        pendingLiveSteps_.push_back(kind);
    }
    return true;
}

std::optional<JobKind> JobRunner::TakeLiveStep()
{
    if (pendingLiveSteps_.empty()) return std::nullopt;
    const JobKind kind = pendingLiveSteps_.front();
    pendingLiveSteps_.erase(pendingLiveSteps_.begin());
    return kind;
}

bool JobRunner::LeaveTransmitterOff(const Wait& wait)
{
    pendingLiveSteps_.clear();
    session_.Cancel();
    wait([this] { return !running_.load(); });
    if (!session_.TransmitterMayBeOn()) return true;

    // Never leave the radio transmitting behind: TransmitOff with the
    // command's own tries, also when a TransmitOn went out whose
    // acknowledgement never came.
    session_.Resume();
    LaunchJob(JobKind::TransmitOffOnClose);
    wait([this] { return !running_.load(); });
    session_.Cancel();
    return !session_.TransmitterMayBeOn();
}

void JobRunner::Shutdown()
{
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool JobRunner::WaitUntilIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return !running_.load() && jobsEnded_ == jobsLaunched_; });
}

std::chrono::steady_clock::time_point JobRunner::LastJobEnd()
{
    std::lock_guard lock(mutex_);
    return lastJobEnd_;
}

}  // namespace trelvik
