/*
 * One monitor thread does all the traffic: it hands received bytes to the owner and sends the
 * frames that RequestWrite leaves in frame_. RequestWrite and shut-down both set their state first
 * and then interrupt the port, which brings the monitor back to the top of its loop to look. The
 * calls go Open, StartMonitor, RequestWrite, Close. The owner and the reporter are called on the
 * monitor thread with mutex_ released, so they may call back into the link.
 */
#include "sim/SimLink.h"

#include <algorithm>
#include <utility>

#include "serial/LineSettings.h"

namespace trelvik::sim {

SimLink::SimLink(std::shared_ptr<InProcessPort> port) : port_(std::move(port)) {}

SimLink::~SimLink()
{
    Close();
}

bool SimLink::Open(SerialOwner* owner)
{
    // Ends an earlier opening first, and before the lock is taken, since Close locks the same
    // non-recursive mutex.
    Close();
    std::lock_guard lock(mutex_);
    owner_ = owner;
    lostReported_ = false;
    frame_.clear();
    writeRequested_ = false;
    if (!port_->Open()) {
        failure_ = {};
        failure_.reason = OpenFailure::Reason::NotFound;
        failure_.devicePath = "in-process";
        failure_.namedPath = true;  // the line given, not a radio looked for
        failure_.detail = "the simulated radio is unplugged";
        return false;
    }
    failure_ = {};
    open_ = true;
    return true;
}

bool SimLink::StartMonitor()
{
    {
        std::lock_guard lock(mutex_);
        if (!open_ || monitor_.joinable()) return false;
    }
    // What came before the monitor started is not delivered, as a port's
    // purge at the start of its monitor discards it.
    port_->Purge();
    // Set before the thread exists, so it cannot overwrite the false the monitor stores as it
    // ends.
    monitoring_ = true;
    monitor_ = std::jthread([this](std::stop_token stop) { Monitor(std::move(stop)); });
    return true;
}

void SimLink::RequestWrite(const std::uint8_t* bytes, std::size_t count)
{
    {
        std::lock_guard lock(mutex_);
        // There is one slot: a second request made before the monitor takes the first replaces it,
        // and bytes past kWriteBufferSize are cut off.
        frame_.assign(bytes, bytes + std::min(count, kWriteBufferSize));
        writeRequested_ = true;
    }
    port_->Interrupt();
}

// The stop reaches the monitor through Interrupt, not a stop callback (see
// the Windows serial port for why).
void SimLink::EndMonitor()
{
    if (monitor_.joinable()) {
        // Reached when a callback closes the link from the monitor thread, which cannot join
        // itself. The loop ends after the callback returns, and the handle stays joinable for a
        // later Close from another thread.
        if (monitor_.get_id() == std::this_thread::get_id()) {
            monitor_.request_stop();
            port_->Interrupt();
            return;
        }
        monitor_.request_stop();
        port_->Interrupt();
        monitor_.join();
    }
    monitor_ = std::jthread();
}

void SimLink::Close()
{
    // Must come before the lock: the monitor takes mutex_ on every round, so joining it with the
    // mutex held could deadlock.
    EndMonitor();
    std::lock_guard lock(mutex_);
    if (open_) port_->Close();
    open_ = false;
}

bool SimLink::IsOpen() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

OpenFailure SimLink::LastOpenFailure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

void SimLink::ReportLost(PortFailure::Operation operation, const std::stop_token& stop)
{
    {
        std::lock_guard lock(mutex_);
        // A failed write is followed by a Take that finds the line lost too; only the first of the
        // two is reported.
        if (lostReported_) return;
        lostReported_ = true;
    }
    PortFailure failure;
    failure.operation = operation;
    failure.error = 5;
    failure.systemText = "The simulated radio was unplugged.";
    if (ErrorReporter* reporter = reporter_.load()) reporter->ReportError(failure, stop);
}

void SimLink::Monitor(std::stop_token stop)
{
    std::vector<std::uint8_t> received;
    bool lost = false;
    for (;;) {
        std::vector<std::uint8_t> frame;
        bool write = false;
        SerialOwner* owner = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Flag and frame are taken together under the lock, then sent outside it, so a new
            // request can be left meanwhile.
            write = std::exchange(writeRequested_, false);
            if (write) frame.swap(frame_);
            owner = owner_;
        }
        // A waiting frame goes out before anything else, shut-down included,
        // after what was received and not delivered is discarded.
        if (write) {
            port_->Purge();
            if (!port_->Send(frame)) ReportLost(PortFailure::Operation::Write, stop);
            continue;
        }
        if (stop.stop_requested()) break;
        if (lost) {
            // On a lost line Take would return at once every time and the loop would spin; this
            // sleeps until a write or the stop.
            port_->WaitForInterrupt();
            continue;
        }
        switch (port_->Take(received, kReadChunk)) {
        case InProcessPort::Taken::Bytes:
            if (owner != nullptr) owner->OnSerialBytes(received, -1, stop);
            break;
        case InProcessPort::Taken::Lost:
            ReportLost(PortFailure::Operation::Read, stop);
            lost = true;
            break;
        case InProcessPort::Taken::Interrupted:
            break;
        }
    }
    monitoring_ = false;
}

}  // namespace trelvik::sim
