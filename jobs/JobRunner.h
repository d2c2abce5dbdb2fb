#pragma once
// Runs the jobs of a front end: one job at a time, on a worker thread of the
// runner's own, made for the first job and kept until the runner goes. A
// window launches and goes on serving its thread; a command line launches
// and waits for the job's end (RunToEnd). The front end launches a job of a kind
// from its own thread; the runner opens the link, lets the front end check
// that the job may still run, and hands it to the worker, which has the
// front end run it (the job, and the front end's words for its progress and
// outcome) and then ends it. A live step that comes while a job runs waits,
// each kind once, for the job's end. On the way out the runner stops every
// exchange at once and leaves the test transmitter off.
//
// Adding a kind of job touches no view: a JobKind, the job in Jobs.h, and
// the front end's branch of RunJob with its words.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jobs/Jobs.h"
#include "jobs/RadioSession.h"

namespace trelvik {

class JobRunner {
public:
    // What the front end does around its jobs.
    class Client {
    public:
        virtual ~Client() = default;
        // On the launching thread, right after the link was opened or not:
        // what the link wants the user to hear once.
        virtual void OnLinkNote(const std::string& note) = 0;
        // On the worker: runs the job of `kind`, with the front end's words.
        virtual void RunJob(JobKind kind) = 0;
        // On the worker, the job's link closed, at the moment the job counts
        // as ended (nothing waiting for idleness is released before it
        // returns): queue what follows the job to the front end's thread.
        // It may not wait for that thread.
        virtual void OnJobEnded() = 0;
    };

    enum class Launch {
        Started,
        Busy,       // a job runs: nothing was done
        NoLink,     // the link could not be opened: session.LastOpenFailure() says why
        Declined,   // the front end's check said no, with the link open
        NoMonitor,  // the link's monitor did not start
        NoThread,   // the worker thread could not be made
    };

    JobRunner(RadioSession& session, Client& client);
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // From the front end's thread; never waits for a job. `mayRun` runs with
    // the link open, before the job is handed over (a front end takes the
    // values the job will send there).
    Launch LaunchJob(JobKind kind, const std::function<bool()>& mayRun = {});
    // For a front end that waits for its job (a command line): launches it
    // and, when it started, returns once it has ended, its link closed and
    // OnJobEnded returned. The job ends by its own tries and time-outs, or at
    // once after Stop() from another thread. When it did not start, the link
    // is left closed.
    Launch RunToEnd(JobKind kind, const std::function<bool()>& mayRun = {});

    bool Running() const { return running_.load(); }
    // The kind of the job running, or of the last one.
    JobKind Kind() const { return kind_.load(); }
    bool Running(JobKind kind) const { return Running() && Kind() == kind; }

    // ---- live steps, from the front end's thread ----
    // While a job runs: keeps `kind` (once) for when it ends, and says so.
    // False when no job runs: launch it now.
    bool QueueLiveStepWhileRunning(JobKind kind);
    // The first live step kept, taken out.
    std::optional<JobKind> TakeLiveStep();
    void DropLiveSteps() { pendingLiveSteps_.clear(); }

    // ---- the way out ----
    // Waits until `done()` holds: a window serves its own thread meanwhile,
    // since a job may wait for it.
    using Wait = std::function<void(const std::function<bool()>& done)>;
    // Stops the exchange under way and every later one, waits for the job to
    // end, and, when the test transmitter is or may be on, sends TransmitOff
    // with its tries as a job of its own. True when the transmitter is known
    // to be off.
    bool LeaveTransmitterOff(const Wait& wait);
    // Stops any exchange at once (the session's Cancel); the job ends.
    void Stop() { session_.Cancel(); }
    // Ends the worker thread once its job is done. Before the client goes.
    void Shutdown();

    // For a thread other than the front end's: until no job runs and the
    // last job's OnJobEnded has returned; false on time-out.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);
    // When the last job's worker was done with it: where a benchmark stops
    // its clock.
    std::chrono::steady_clock::time_point LastJobEnd();

private:
    void Work();

    RadioSession& session_;
    Client& client_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<JobKind> kind_{JobKind::None};
    std::mutex mutex_;
    std::condition_variable wake_;  // a job handed over, or quitting
    std::condition_variable idle_;  // a job ended
    bool jobWaiting_ = false;       // under mutex_
    bool quitting_ = false;         // under mutex_
    int jobsLaunched_ = 0;          // under mutex_
    int jobsEnded_ = 0;             // under mutex_
    std::chrono::steady_clock::time_point lastJobEnd_;
    std::vector<JobKind> pendingLiveSteps_;  // the front end's thread only
};

}  // namespace trelvik
