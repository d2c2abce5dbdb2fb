#pragma once
// The line's server kept up to date in the background: a bench whose
// settings name records.server sends its waiting records on start and after
// each operation, on a thread of this object's own, so no front end starts
// one and no operation on the radio waits for the server.
//
// A pass opens the ledger file afresh (a connection of its own; SQLite's WAL
// lets the operation's own connection write meanwhile) and runs
// SyncToServer. Requests made while a pass runs fold into one more pass. A
// pass that leaves records waiting after a failure is tried again after
// `retry`, or at the next request. The destructor stops a pass under way at
// once (within about 50 ms, libpq's socket polled in slices): the server
// rolls back what it had not committed and those records wait on the bench.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "records/ServerSync.h"

namespace trelvik::records {

// How long trelvik-cli waits, after its operation, for the send that
// follows it before it ends and leaves the rest waiting.
inline constexpr std::chrono::milliseconds kExitSyncBound{2000};

class BackgroundSync {
public:
    struct State {
        std::int64_t waiting = -1;  // records waiting on the bench after the last pass (-1: not known yet)
        std::size_t sent = 0;       // sent by the last pass
        SyncFault fault = SyncFault::None;  // how the last pass ended
        std::string error;                  // its words, for a person
        std::size_t passes = 0;             // passes ended so far
    };
    // Told on the sync's own thread after each pass.
    using Listener = std::function<void(const State&)>;

    // Starts the thread and a first pass.
    BackgroundSync(std::filesystem::path ledgerFile, std::string connection, Listener listener = {},
                   std::chrono::milliseconds retry = std::chrono::seconds(30));
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // Another pass (after an operation's record completed).
    void Request();
    // Waits at most `bound` for every pass asked for to end: true when none
    // is pending or under way.
    bool WaitIdle(std::chrono::milliseconds bound);
    State Current() const;

private:
    void Loop();

    const std::filesystem::path ledgerFile_;
    const std::string connection_;
    const Listener listener_;
    const std::chrono::milliseconds retry_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = true;
    bool busy_ = false;
    bool stopping_ = false;
    State state_;
    std::thread thread_;  // last: started once the rest is set up
};

}  // namespace trelvik::records
