#pragma once
// The live values of a front end that tunes: the block being edited (the
// session's image), the test channel, the transmitter's record, the level and
// row a power step sends, and the runs of steps per level that decide when a
// step first sets up the test transmission. The front end's thread changes
// them through the operations below while a job on the worker reads them at
// every try; a test or a log reads them whole through Snapshot().

#include <atomic>
#include <cstdint>
#include <mutex>

#include "jobs/Jobs.h"
#include "model/ParameterImage.h"

namespace trelvik {

// The live values at one moment.
struct LiveSnapshot {
    Block block{};              // the block being edited, as the image holds it
    ChannelCodes testChannel{}; // both 24-bit frequency codes, high byte first
    bool transmitterOn = false; // the session's record: TransmitOn acknowledged, no TransmitOff since
    bool tuningMode = false;    // the radio is in tuning mode as far as the front end knows
    bool adjustIdle = false;    // the editors may start a live step
    PowerSetting power;         // what the next power step sends
    int lowAdjustCount = 0;     // low-power steps in a row
    int highAdjustCount = 0;    // high-power steps in a row
};

class LiveState final : public LiveValues {
public:
    // `image` is the block being edited; `transmitterRecord` the session's
    // record of the test transmitter (RadioSession::pttOn), which the jobs keep.
    LiveState(ParameterImage& image, std::atomic<int>& transmitterRecord);

    LiveSnapshot Snapshot() const;

    // A front end's start: transmitter recorded off, in tuning mode as far as
    // it knows, low power on the first low-power row, no runs, `channelCode`
    // (units of 62.5 Hz) on both codes of the test channel.
    void Start(std::uint32_t channelCode);

    void SetTuningMode(bool on) { tuningMode_ = on; }
    bool TuningMode() const { return tuningMode_.load(); }
    void SetAdjustIdle(bool idle) { adjustIdle_ = idle; }
    bool AdjustIdle() const { return adjustIdle_.load(); }
    bool TransmitterOn() const { return transmitterRecord_.load() != 0; }

    // Both codes of the test channel take `code` (units of 62.5 Hz, 24 bits).
    void SetTestChannelCode(std::uint32_t code);

    // A power row becomes the one a step sends: its code from the image and
    // its band together, its selector (`selector`, the row's half already
    // taken), and one more step of its level.
    void TakeRow(bool high, std::uint8_t code, std::uint8_t selector, int band);
    // The selector list of a row chose `selector`: one more step of its level.
    void TakeSelector(bool high, std::uint8_t selector);
    // One more step of a level in a row; the other level's run ends and the
    // level is the one a step sends.
    void CountStep(bool high);
    // A band or the VCTCXO was chosen: the next step of either level is the
    // first of its run.
    void EndRuns();
    // The pot is tried at low power: the high-power run ends.
    void UsePotLevel();
    // The next power step is the first of its level's run, so it sets up the
    // test transmission before it sends the code.
    bool FirstStepOfLevel() const;

    // LiveValues, read by the live jobs at every try.
    PowerSetting Power() const override;
    ChannelCodes TestChannel() const override;

private:
    void CountStepLocked(bool high);

    ParameterImage& image_;
    std::atomic<int>& transmitterRecord_;
    std::atomic<bool> tuningMode_{false};
    std::atomic<bool> adjustIdle_{false};
    // The power step's values, the runs and the test channel change together
    // under one lock, so a job never sends a code with another row's band or
    // half of an old channel.
    mutable std::mutex mutex_;
    PowerSetting power_;
    int lowAdjustCount_ = 0;
    int highAdjustCount_ = 0;
    ChannelCodes testChannel_{};
};

}  // namespace trelvik
