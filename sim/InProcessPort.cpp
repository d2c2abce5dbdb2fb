/*
 * Joins two threads through a pair of byte queues under one mutex: the tool's waits sleep on
 * toolCv_, the radio's on radioCv_. Plugging belongs to the radio's end and opening to the tool's.
 * A loss during an opening sticks until the next Open, even if the radio is plugged in again
 * meanwhile. Wake-ups are flags set under the lock, so one that comes before the wait still ends
 * it.
 */
#include "sim/InProcessPort.h"

#include <algorithm>

namespace trelvik::sim {

bool InProcessPort::Open()
{
    std::lock_guard lock(mutex_);
    if (!plugged_) return false;
    open_ = true;
    lost_ = false;
    // An interrupt left over from an earlier opening would otherwise end the first Take of this
    // one.
    interrupted_ = false;
    toTool_.clear();
    return true;
}

void InProcessPort::Close()
{
    std::lock_guard lock(mutex_);
    open_ = false;
    toTool_.clear();
}

void InProcessPort::Purge()
{
    std::lock_guard lock(mutex_);
    toTool_.clear();
}

bool InProcessPort::Send(std::span<const std::uint8_t> bytes)
{
    {
        std::lock_guard lock(mutex_);
        if (!open_ || lost_) return false;
        toRadio_.insert(toRadio_.end(), bytes.begin(), bytes.end());
    }
    radioCv_.notify_all();
    return true;
}

InProcessPort::Taken InProcessPort::Take(std::vector<std::uint8_t>& out, std::size_t max)
{
    std::unique_lock lock(mutex_);
    toolCv_.wait(lock, [this] { return interrupted_ || lost_ || !toTool_.empty(); });
    // An interrupt goes ahead of waiting bytes, which stay queued for the next call. Clearing the
    // flag here makes one interrupt end one wait.
    if (interrupted_) {
        interrupted_ = false;
        return Taken::Interrupted;
    }
    if (!toTool_.empty()) {
        // With 300 bytes queued and a max of 128, successive calls hand out 128, 128 and 44.
        const std::size_t count = std::min(max, toTool_.size());
        out.assign(toTool_.begin(), toTool_.begin() + static_cast<long>(count));
        toTool_.erase(toTool_.begin(), toTool_.begin() + static_cast<long>(count));
        return Taken::Bytes;
    }
    return Taken::Lost;
}

void InProcessPort::Interrupt()
{
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    toolCv_.notify_all();
}

void InProcessPort::WaitForInterrupt()
{
    std::unique_lock lock(mutex_);
    toolCv_.wait(lock, [this] { return interrupted_; });
    interrupted_ = false;
}

void InProcessPort::Plug(bool in)
{
    {
        std::lock_guard lock(mutex_);
        plugged_ = in;
        if (!in) {
            // The opening sees its line go; what was on it is gone with it.
            if (open_) lost_ = true;
            toTool_.clear();
            toRadio_.clear();
        }
    }
    toolCv_.notify_all();
}

bool InProcessPort::Plugged() const
{
    std::lock_guard lock(mutex_);
    return plugged_;
}

std::size_t InProcessPort::RadioRead(std::uint8_t* buffer, std::size_t size)
{
    std::lock_guard lock(mutex_);
    const std::size_t count = std::min(size, toRadio_.size());
    std::copy_n(toRadio_.begin(), count, buffer);
    toRadio_.erase(toRadio_.begin(), toRadio_.begin() + static_cast<long>(count));
    return count;
}

void InProcessPort::RadioWrite(const std::uint8_t* bytes, std::size_t count)
{
    {
        std::lock_guard lock(mutex_);
        // Nobody has the line open: like a port nobody reads, and whatever
        // opens it next purges it first.
        if (!open_ || lost_) return;
        toTool_.insert(toTool_.end(), bytes, bytes + count);
    }
    toolCv_.notify_all();
}

void InProcessPort::RadioWake()
{
    {
        std::lock_guard lock(mutex_);
        // Stays set until a RadioWait returns, so a wake between two waits is kept.
        radioWoken_ = true;
    }
    radioCv_.notify_all();
}

}  // namespace trelvik::sim
