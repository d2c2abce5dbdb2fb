// VXI-11 through liblxi: the library's calls take their own time-out, so each
// exchange is bounded by the deadline left.

#include <lxi.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "instruments/Discovery.h"
#include "instruments/linux/FdTransport.h"

namespace trelvik::instruments::linux_links {
namespace {

// Rounded up, so an instrument that waits its whole io_timeout answers no
// earlier than the deadline.
int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 1 ? 1 : static_cast<int>(left);
}

// liblxi gives the same failure for an instrument's "I/O timeout" as for a
// lost link. A failure at the deadline is taken for the time-out; an
// instrument timing its io_timeout by a coarser clock of its own may answer
// this much before it.
constexpr std::chrono::milliseconds kInstrumentTimerSlack{20};

// The RPC library writes to its socket without MSG_NOSIGNAL: a call on a link
// the instrument has dropped would raise SIGPIPE and end the whole program.
// Each liblxi call runs with SIGPIPE blocked on its thread (a thread liblxi
// starts inherits that), and a SIGPIPE it raised is taken off again.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~SigpipeHeld() {
        if (!wasPending_) {
            const timespec none{};
            while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t previous_;
    bool wasPending_ = false;
};

// The RPC library waits 25 s for an answer to any call, whatever time-out
// the call was given, so an instrument whose RPC service hangs would hold an
// exchange that long. Each call runs on a thread of its own and is abandoned
// once its deadline and kCallGrace have passed: the link is then given up
// (one call at a time is all a link takes), and the abandoned call closes it
// when it ends.
constexpr std::chrono::milliseconds kCallGrace{500};

struct LinkState {
    explicit LinkState(int d) : device(d) {}
    std::mutex mutex;
    std::condition_variable ended;
    const int device;
    bool calling = false;
    bool closeWhenDone = false;
};

class Vxi11Transport final : public Transport {
public:
    explicit Vxi11Transport(int device) : link_(std::make_shared<LinkState>(device)) {}
    ~Vxi11Transport() override {
        std::lock_guard lock(link_->mutex);
        if (link_->calling) {
            link_->closeWhenDone = true;
            return;
        }
        SigpipeHeld held;
        lxi_disconnect(link_->device);
    }

    WriteResult Write(std::string_view message, Clock::time_point deadline) override {
        auto line = std::make_shared<std::string>(message);
        *line += '\n';
        const std::optional<int> sent = Call(deadline, [line, deadline](int device) {
            return lxi_send(device, line->data(), static_cast<int>(line->size()), MillisecondsLeft(deadline));
        });
        if (!sent) return {false, Cancelled() ? kCancelledWords : Abandoned()};
        if (*sent < 0) return {false, "the VXI-11 link refused the message"};
        return {true, {}};
    }

    ReadResult Read(Clock::time_point deadline) override {
        ReadResult result;
        auto buffer = std::make_shared<std::string>(kMaxReplyBytes, '\0');
        const bool wasGivenUp = givenUp_;
        const std::optional<int> received = Call(deadline, [buffer, deadline](int device) {
            return lxi_receive(device, buffer->data(), static_cast<int>(buffer->size()), MillisecondsLeft(deadline));
        });
        if (!received && Cancelled()) return CancelledRead();
        if (!received) {
            // The call that outlived its deadline is a reply that never came;
            // every call after it finds the link given up.
            result.status = wasGivenUp ? ReadStatus::LinkLost : ReadStatus::TimedOut;
            result.why = Abandoned();
            return result;
        }
        if (*received < 0) {
            result.status = Clock::now() + kInstrumentTimerSlack >= deadline ? ReadStatus::TimedOut : ReadStatus::LinkLost;
            result.why = "the VXI-11 link gave no reply";
            return result;
        }
        buffer->resize(static_cast<std::size_t>(*received));
        while (!buffer->empty() && (buffer->back() == '\n' || buffer->back() == '\r')) buffer->pop_back();
        result.status = ReadStatus::Message;
        result.text = std::move(*buffer);
        return result;
    }

    void Clear() override {}
    // The call under way is abandoned as one past its time-out is.
    void Cancel() override {
        Transport::Cancel();
        std::lock_guard lock(link_->mutex);
        link_->ended.notify_all();
    }
    // Each VXI-11 read is one whole reply to its own request.
    void DiscardInput() override {}

private:
    // liblxi's result, or nothing when the link is given up: the call did
    // not end by the deadline and its grace, or an earlier one did not.
    template <class Function>
    std::optional<int> Call(Clock::time_point deadline, Function call) {
        if (givenUp_ || Cancelled()) return std::nullopt;
        auto result = std::make_shared<int>(-1);
        std::unique_lock lock(link_->mutex);
        link_->calling = true;
        std::thread([link = link_, result, call] {
            SigpipeHeld held;
            const int value = call(link->device);
            std::lock_guard ended(link->mutex);
            *result = value;
            link->calling = false;
            if (link->closeWhenDone) lxi_disconnect(link->device);  // SIGPIPE is still held here
            link->ended.notify_all();
        }).detach();
        if (!link_->ended.wait_until(lock, deadline + kCallGrace, [&] { return !link_->calling || Cancelled(); }) ||
            link_->calling) {
            givenUp_ = true;
            return std::nullopt;
        }
        return *result;
    }

    static std::string Abandoned() {
        return "the VXI-11 instrument did not answer a call within its time-out; the link was given up "
               "(open it again once the instrument answers)";
    }

    std::shared_ptr<LinkState> link_;
    bool givenUp_ = false;
};

void Initialise() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { lxi_init(); });
}

// liblxi reports what it finds through plain function pointers: one search
// at a time fills this.
std::mutex discoveryMutex;
std::vector<FoundResource>* discovered = nullptr;

void OnDevice(const char* address, const char* id) {
    if (!discovered || !address) return;
    FoundResource found;
    found.resource = std::string("TCPIP::") + address + "::INSTR";
    found.detail = id ? id : "";
    for (const FoundResource& seen : *discovered)
        if (seen.resource == found.resource) return;
    discovered->push_back(std::move(found));
}

void OnBroadcast(const char*, const char*) {}

}  // namespace

// liblxi's connect adds the time-out's part below a second to its deadline
// as if it were nanoseconds, so a time-out of 500 ms waits half a
// millisecond, or, near a second's end, nothing at all; it then cancels its
// connecting thread inside the RPC library, whose locks stay taken, and
// every later connect in the process waits for ever. It is given whole
// seconds only. As a connect may still never return after one that timed out
// for real, it runs on a thread of its own and is abandoned once its time-out
// (and a little more) has passed; should it ever end, its link is closed.
struct PendingConnect {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;
    int handle = -1;
};

constexpr std::chrono::milliseconds kConnectGrace{500};

bool Vxi11Available() { return true; }

OpenResult OpenVxi11(const std::string& host, const std::string& device, std::chrono::milliseconds timeout) {
    Initialise();
    OpenResult result;
    auto pending = std::make_shared<PendingConnect>();
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout < std::chrono::milliseconds(1)
                                                                    ? std::chrono::milliseconds(1)
                                                                    : timeout);
    const int limit = static_cast<int>(std::chrono::milliseconds(seconds).count());
    std::thread([pending, host, device, limit] {
        SigpipeHeld held;
        const int handle = lxi_connect(host.c_str(), 0, device.c_str(), limit, VXI11);
        std::lock_guard lock(pending->mutex);
        if (pending->abandoned) {
            if (handle >= 0) lxi_disconnect(handle);  // SIGPIPE is still held here
            return;
        }
        pending->handle = handle;
        pending->done = true;
        pending->ended.notify_all();
    }).detach();
    std::unique_lock lock(pending->mutex);
    if (!pending->ended.wait_for(lock, seconds + kConnectGrace, [&] { return pending->done; })) {
        pending->abandoned = true;
        result.error = "the VXI-11 instrument " + device + " at " + host + " did not answer within " +
                       std::to_string(seconds.count()) + " s (is it on, and does it answer VXI-11? TCPIP::" + host +
                       "::5025::SOCKET may work instead)";
        return result;
    }
    if (pending->handle < 0) {
        result.error = "cannot reach the VXI-11 instrument " + device + " at " + host +
                       " (is it on, and does it answer VXI-11? TCPIP::" + host + "::5025::SOCKET may work instead)";
        return result;
    }
    result.transport = std::make_unique<Vxi11Transport>(pending->handle);
    return result;
}

}  // namespace trelvik::instruments::linux_links

namespace trelvik::instruments {

Discovery DiscoverLan(std::chrono::milliseconds timeout) {
    linux_links::Initialise();
    Discovery discovery;
    std::lock_guard lock(linux_links::discoveryMutex);
    linux_links::discovered = &discovery.found;
    lxi_info_t info{};
    info.broadcast = linux_links::OnBroadcast;
    info.device = linux_links::OnDevice;
    // Whole seconds, for the connect each answer leads to (see OpenVxi11).
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(std::max(timeout, std::chrono::milliseconds(1)));
    const int status = lxi_discover(&info, static_cast<int>(std::chrono::milliseconds(seconds).count()), DISCOVER_VXI11);
    linux_links::discovered = nullptr;
    if (status != LXI_OK) discovery.note = "the VXI-11 broadcast could not be sent (no network interface?)";
    return discovery;
}

}  // namespace trelvik::instruments
