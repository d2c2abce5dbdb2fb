/*
 * Gives tests both ends of a serial line and a record of what the port did with it. A test writes
 * on the pty master, the port reads the slave, and the bytes come back through the recording
 * owner, whose calls arrive on another thread. Each recorder guards its state with one mutex and
 * signals a condition variable on change, so tests wait for a count and then read a copy. Hold,
 * WaitHeld and Release, in that order, park a delivery at a known point.
 */
#include "SerialTestSupport.h"

#include "protocol/Frame.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace trelvik::test {

std::string Hex(const Bytes& bytes)
{
    return ToHex(bytes);
}

// Any early return leaves slave_ at -1, so a half-built pair shows up as Ok() being false. The
// slave can be opened only after grantpt and unlockpt.
PtyPair::PtyPair()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        return;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        return;
    }
    slavePath_ = name;
    const std::string prefix = "/dev/pts/";
    if (slavePath_.rfind(prefix, 0) == 0) {
        // "/dev/pts/7" gives 7; a path with another prefix leaves number_ at -1.
        number_ = std::atoi(slavePath_.c_str() + prefix.size());
    }
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

PtyPair::~PtyPair()
{
    CloseMaster();
    if (slave_ >= 0) {
        ::close(slave_);
    }
}

bool PtyPair::Exclusive() const
{
    int exclusive = 0;
    return ::ioctl(slave_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// A short write continues from where it stopped. An error other than EINTR or EAGAIN drops the
// rest without telling the caller.
void PtyPair::SendToPort(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

Bytes PtyPair::ReceiveFromPort(std::size_t count, std::chrono::milliseconds timeout)
{
    Bytes received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received.size() < count) {
        // Recomputed on each pass, so several small reads share one timeout. Less than a
        // millisecond left rounds down to 0 and ends the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd readable{master_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        std::uint8_t chunk[512];
        // Capped at what is still missing: with 600 bytes wanted, the reads take at most 512 and
        // then 88, and later bytes stay queued for the next call.
        const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - received.size()));
        if (n > 0) {
            received.insert(received.end(), chunk, chunk + n);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    return received;
}

bool PtyPair::WaitQueuedAtPort(std::size_t count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int queued = 0;
        // FIONREAD counts the bytes without taking them, so the port can still read them. The
        // check comes before the deadline test, so even a zero timeout gets one look.
        if (::ioctl(slave_, FIONREAD, &queued) == 0 && static_cast<std::size_t>(queued) >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // The pty hands written bytes to the other side from a kernel worker,
        // so they show up a moment later; nothing to wait on but time.
        std::this_thread::sleep_for(1ms);
    }
}

void PtyPair::CloseMaster()
{
    if (master_ >= 0) {
        ::close(master_);
        // Makes a second call, or the destructor's, do nothing instead of closing a descriptor
        // number that may be in use again.
        master_ = -1;
    }
}

// The hooks hold the opener's address, so the opener must outlive them.
std::shared_ptr<const PlatformHooks> WithOpener(PortOpener& opener)
{
    PlatformHooks hooks;
    hooks.opener = &opener;
    return std::make_shared<PlatformHooks>(hooks);
}

void RecordingOwner::OnSerialBytes(std::span<const std::uint8_t> bytes, int portNumber, std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    mostInside_ = std::max(mostInside_, ++inside_);
    // Declared after the lock and so destroyed before it: the count drops on every way out while
    // the mutex is still held.
    struct Inside {
        int& count;
        ~Inside() { --count; }
    } inside{inside_};
    if (holding_) {
        ++held_;
        changed_.notify_all();
        // Waiting releases the mutex, so a second delivery can enter meanwhile; inside_ then
        // reaches 2 and MostAtOnce() shows the overlap. If holding_ is still true afterwards, the
        // stop request ended the wait, and the bytes are counted as abandoned, not recorded.
        changed_.wait(lock, stop, [this] { return !holding_; });
        if (holding_) {
            ++abandoned_;
            changed_.notify_all();
            return;
        }
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    // Ports and sizes grow together, so the same index in both describes one hand-over.
    ports_.push_back(portNumber);
    deliveries_.push_back(bytes.size());
    threads_.insert(::gettid());
    changed_.notify_all();
}

std::set<pid_t> RecordingOwner::DeliveringThreads() const
{
    std::lock_guard lock(mutex_);
    return threads_;
}

void RecordingOwner::Hold()
{
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void RecordingOwner::Release()
{
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    changed_.notify_all();
}

bool RecordingOwner::WaitHeld(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // held_ never goes down, so this stays true after the first held delivery, even once that has
    // been released.
    return changed_.wait_for(lock, timeout, [this] { return held_ > 0; });
}

bool RecordingOwner::WaitForCount(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return bytes_.size() >= count; });
}

Bytes RecordingOwner::Received() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::vector<int> RecordingOwner::Ports() const
{
    std::lock_guard lock(mutex_);
    return ports_;
}

std::vector<std::size_t> RecordingOwner::Deliveries() const
{
    std::lock_guard lock(mutex_);
    return deliveries_;
}

int RecordingOwner::MostAtOnce() const
{
    std::lock_guard lock(mutex_);
    return mostInside_;
}

int RecordingOwner::Abandoned() const
{
    std::lock_guard lock(mutex_);
    return abandoned_;
}

void RecordingReporter::ReportError(const PortFailure& failure, std::stop_token /*stop*/)
{
    {
        std::lock_guard lock(mutex_);
        failures_.push_back(failure);
        // Keeps the latest reporting thread only; 0 means nothing has been reported yet.
        thread_ = ::gettid();
    }
    changed_.notify_all();
}

bool RecordingReporter::WaitForCount(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return failures_.size() >= count; });
}

std::vector<PortFailure> RecordingReporter::Failures() const
{
    std::lock_guard lock(mutex_);
    return failures_;
}

pid_t RecordingReporter::ReportingThread() const
{
    std::lock_guard lock(mutex_);
    return thread_;
}

Watchdog::Watchdog(std::chrono::seconds limit, std::string what)
    : thread_([limit, what = std::move(what)](std::stop_token stop) {
          std::mutex mutex;
          std::condition_variable_any never;
          std::unique_lock lock(mutex);
          // The predicate is always false, so the wait ends by time-out or by stop. Destroying the
          // Watchdog makes the jthread request a stop and join, which ends the wait early without
          // aborting.
          if (!never.wait_for(lock, stop, limit, [] { return false; }) && !stop.stop_requested()) {
              std::fprintf(stderr, "watchdog: %s did not return within %lld s\n", what.c_str(),
                           static_cast<long long>(limit.count()));
              std::abort();
          }
      })
{
}

std::chrono::milliseconds ThreadCpuTime(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return std::chrono::milliseconds(-1);
    }
    // The command name in parentheses may hold blanks; the fields after it
    // start with the state (field 3); utime and stime are fields 14 and 15.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            utime = std::atoll(field.c_str());
        } else if (index == 15) {
            stime = std::atoll(field.c_str());
        }
    }
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    // At 100 ticks per second, 12 user and 3 system ticks give 150 ms. Multiplying first keeps the
    // fraction that integer division would lose.
    return std::chrono::milliseconds((utime + stime) * 1000 / ticksPerSecond);
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "trelvik-serial-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name. On failure path_
    // stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

TempDir::~TempDir()
{
    std::error_code ec;
    if (!path_.empty()) {
        // The error_code overload reports a failed removal through ec, not by a filesystem
        // exception leaving the destructor.
        std::filesystem::remove_all(path_, ec);
    }
}

}  // namespace trelvik::test
