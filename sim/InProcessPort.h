#pragma once
// A line within this process between the simulated radio and the tool: what
// a serial link of this process opens in place of a device, where no
// pseudo-terminal can be had (Windows). The radio's end is an
// InProcessLine; the tool's end is this class, shared by both.
//
// As on a real port the tool opens it (fails while the radio is unplugged),
// sends bytes that reach the radio at once, takes what the radio sent,
// discards what it has not taken, and sees the line go when the radio is
// unplugged while it is open.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

namespace trelvik::sim {

class InProcessPort {
public:
    // ---- the tool's end ----
    // An opening; false while the radio is unplugged.
    bool Open();
    void Close();
    // Discards every byte the radio sent that the tool has not taken.
    void Purge();
    // Hands the bytes to the radio; false when the line is gone.
    bool Send(std::span<const std::uint8_t> bytes);

    enum class Taken { Bytes, Lost, Interrupted };
    // Waits until the radio has sent something, the line is gone, or
    // Interrupt() is called; takes at most `max` bytes into `out`.
    Taken Take(std::vector<std::uint8_t>& out, std::size_t max);
    // Ends a waiting Take or WaitForInterrupt (and the next one, if none
    // waits now).
    void Interrupt();
    // Waits for Interrupt() alone: for a line that is gone.
    void WaitForInterrupt();

    // ---- the radio's end (InProcessLine) ----
    void Plug(bool in);
    bool Plugged() const;
    std::size_t RadioRead(std::uint8_t* buffer, std::size_t size);
    void RadioWrite(const std::uint8_t* bytes, std::size_t count);
    // Sleeps until the tool sends, RadioWake() is called, or the time is up.
    template <typename Deadline>
    void RadioWait(const Deadline& deadline, bool hasDeadline);
    void RadioWake();

private:
    mutable std::mutex mutex_;
    std::condition_variable toolCv_;
    std::condition_variable radioCv_;
    std::deque<std::uint8_t> toTool_;
    std::deque<std::uint8_t> toRadio_;
    bool plugged_ = false;
    bool open_ = false;
    bool lost_ = false;         // the radio was unplugged during this opening
    bool interrupted_ = false;  // a Take is to return at once
    bool radioWoken_ = false;
};

template <typename Deadline>
void InProcessPort::RadioWait(const Deadline& deadline, bool hasDeadline)
{
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return radioWoken_ || !toRadio_.empty(); };
    if (hasDeadline) {
        radioCv_.wait_until(lock, deadline, ready);
    } else {
        radioCv_.wait(lock, ready);
    }
    radioWoken_ = false;
}

}  // namespace trelvik::sim
