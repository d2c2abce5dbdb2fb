#pragma once
// Helpers for the serial tests: a raw pseudo-terminal pair standing in for
// the radio's line, an owner and an error reporter that record what the port
// tells them, and a fake sysfs/dev tree.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <set>
#include <vector>

#include "serial/SerialOwner.h"
#include "serial/linux/PlatformHooks.h"

namespace trelvik::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// "01 72 92 74 EF 04"
std::string Hex(const Bytes& bytes);

// The test plays the radio on the master side; the port opens the slave by
// path. The test keeps a slave descriptor of its own, so it can see how many
// bytes wait in the port's input queue.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master_ >= 0 && slave_ >= 0; }
    const std::string& SlavePath() const { return slavePath_; }
    int Number() const { return number_; }
    int Master() const { return master_; }
    int Slave() const { return slave_; }

    void SendToPort(const Bytes& bytes);
    // Reads what the port wrote until `count` bytes came or `timeout` passed.
    Bytes ReceiveFromPort(std::size_t count, std::chrono::milliseconds timeout);
    // True once at least `count` bytes wait unread in the port's input queue.
    bool WaitQueuedAtPort(std::size_t count, std::chrono::milliseconds timeout);
    // The radio goes away: the slave side is hung up.
    void CloseMaster();
    // The tty's exclusive mode (TIOCEXCL), as this side sees it.
    bool Exclusive() const;

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    int number_ = -1;
};

// The real system's lookup, with device nodes opened by `opener`.
std::shared_ptr<const PlatformHooks> WithOpener(PortOpener& opener);

// Records every delivered byte, and the size of every hand-over. Hold() makes
// deliveries block, as a busy window would, until Release() or until the port
// asks to stop.
class RecordingOwner : public SerialOwner {
public:
    void OnSerialBytes(std::span<const std::uint8_t> bytes, int portNumber, std::stop_token stop) override;

    void Hold();
    void Release();
    bool WaitHeld(std::chrono::milliseconds timeout);
    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout);
    Bytes Received() const;
    std::vector<int> Ports() const;  // one per hand-over
    std::vector<std::size_t> Deliveries() const;
    std::set<pid_t> DeliveringThreads() const;
    int Abandoned() const;
    // The most deliveries that were under way at one moment.
    int MostAtOnce() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    int inside_ = 0;
    int mostInside_ = 0;
    bool holding_ = false;
    int held_ = 0;
    int abandoned_ = 0;
    Bytes bytes_;
    std::vector<int> ports_;
    std::vector<std::size_t> deliveries_;
    std::set<pid_t> threads_;
};

class RecordingReporter : public ErrorReporter {
public:
    void ReportError(const PortFailure& failure, std::stop_token stop) override;

    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout);
    std::vector<PortFailure> Failures() const;
    pid_t ReportingThread() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<PortFailure> failures_;
    pid_t thread_ = 0;
};

// Aborts the test program when a step that must return does not: a deadlock
// then fails at once instead of running into the suite's time-out.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::string what);

private:
    std::jthread thread_;
};

// Time the thread has spent on a CPU so far, from /proc; -1 if unreadable.
std::chrono::milliseconds ThreadCpuTime(pid_t thread);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace trelvik::test
