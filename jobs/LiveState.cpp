/*
 * Keeps the values a live tuning step sends and counts the steps made in a row at each power
 * level. Choosing a row or selector stores its values and counts a step under one lock, and a job
 * reads them back through Power() and TestChannel(). The block and the transmitter's record are
 * references to objects owned elsewhere; the tuning and idle flags are atomics outside the lock.
 */
#include "jobs/LiveState.h"
#include "model/TestChannel.h"

namespace trelvik {

LiveState::LiveState(ParameterImage& image, std::atomic<int>& transmitterRecord)
    : image_(image), transmitterRecord_(transmitterRecord)
{
}

LiveSnapshot LiveState::Snapshot() const
{
    LiveSnapshot snapshot;
    snapshot.block = image_.Block();
    snapshot.transmitterOn = TransmitterOn();
    snapshot.tuningMode = tuningMode_.load();
    snapshot.adjustIdle = adjustIdle_.load();
    // The fields below agree with each other because they are copied under one lock; those above
    // were read just before it.
    std::lock_guard lock(mutex_);
    snapshot.testChannel = testChannel_;
    snapshot.power = power_;
    snapshot.lowAdjustCount = lowAdjustCount_;
    snapshot.highAdjustCount = highAdjustCount_;
    return snapshot;
}

void LiveState::Start(std::uint32_t channelCode)
{
    transmitterRecord_ = 0;
    // Called before the lock is taken, because it locks the same mutex itself and std::mutex
    // cannot be locked twice by one thread.
    SetTestChannelCode(channelCode);
    {
        std::lock_guard lock(mutex_);
        power_.level = 0;
        power_.code = image_.Get(ParameterImage::kLowPowerFirst);
        power_.selector = LowSelector(image_.Get(ParameterImage::kSelectorFirst));
        lowAdjustCount_ = 0;
        highAdjustCount_ = 0;
    }
    tuningMode_ = true;
}

void LiveState::SetTestChannelCode(std::uint32_t code)
{
    const ChannelCodes bytes = trelvik::TestChannel(code).ToBytes();
    std::lock_guard lock(mutex_);
    testChannel_ = bytes;
}

void LiveState::TakeRow(bool high, std::uint8_t code, std::uint8_t selector, int band)
{
    std::lock_guard lock(mutex_);
    power_.code = code;
    power_.band = band;
    power_.selector = selector;
    CountStepLocked(high);
}

void LiveState::TakeSelector(bool high, std::uint8_t selector)
{
    std::lock_guard lock(mutex_);
    power_.selector = selector;
    CountStepLocked(high);
}

void LiveState::CountStep(bool high)
{
    std::lock_guard lock(mutex_);
    CountStepLocked(high);
}

// The caller must already hold mutex_.
void LiveState::CountStepLocked(bool high)
{
    if (high) {
        ++highAdjustCount_;
        lowAdjustCount_ = 0;
    } else {
        ++lowAdjustCount_;
        highAdjustCount_ = 0;
    }
    power_.level = high ? 1 : 0;
}

void LiveState::EndRuns()
{
    std::lock_guard lock(mutex_);
    lowAdjustCount_ = 0;
    highAdjustCount_ = 0;
}

void LiveState::UsePotLevel()
{
    std::lock_guard lock(mutex_);
    highAdjustCount_ = 0;
    power_.level = 0;
}

// True at counts of 1 and 0, either way round. Two low steps after EndRuns() give true, then
// false; a high step after them resets the low count and gives true again.
bool LiveState::FirstStepOfLevel() const
{
    std::lock_guard lock(mutex_);
    return (lowAdjustCount_ == 1 && highAdjustCount_ == 0) || (lowAdjustCount_ == 0 && highAdjustCount_ == 1);
}

PowerSetting LiveState::Power() const
{
    std::lock_guard lock(mutex_);
    return power_;
}

ChannelCodes LiveState::TestChannel() const
{
    std::lock_guard lock(mutex_);
    return testChannel_;
}

}  // namespace trelvik
