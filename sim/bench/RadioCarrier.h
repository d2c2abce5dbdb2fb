#pragma once
// The simulated radio's carrier as the simulated bench sees it: each state
// the radio reaches (keyed or not, its test channel and power level, a live
// power code or pot, the block) becomes the RF model's setting, so the
// instruments read what the radio is doing.

#include <cstdint>
#include <mutex>

#include "protocol/Payloads.h"
#include "sim/SimRadio.h"
#include "sim/bench/RfModel.h"

namespace trelvik::simbench {

// The radio's UHF range: a test channel outside it is taken at its edge.
inline constexpr double kLowestCarrierHz = 403.0e6;
inline constexpr double kHighestCarrierHz = 470.0e6;

// A test channel's carrier: its first 24-bit code counts 62.5 Hz steps.
double ChannelHz(const ChannelCodes& channel);

// The band (0..4 for F1..F5) whose power codes a carrier uses: F1 is
// 403 MHz itself; F2 up to 430 MHz, F3 to 445, F4 to 460, F5 to 470.
int BandOf(double carrierHz);

// The carrier of one radio state: keyed while it transmits; the frequency
// and band from its test channel (clamped to the UHF range); the level and
// power code of a live step while one is in force, else the test channel's
// level and the block's code for that band and level; the live pot while in
// force, else the block's.
RfSetting CarrierOf(const sim::RadioState& state);

// Keeps `model` on `radio`'s carrier from construction to destruction. Both
// must outlive it. Only a change of setting reaches the model, so a command
// that leaves the carrier alone (a ping, a read) does not restart its
// settle time.
class RadioCarrier {
public:
    RadioCarrier(sim::SimRadio& radio, RfModel& model);
    ~RadioCarrier();
    RadioCarrier(const RadioCarrier&) = delete;
    RadioCarrier& operator=(const RadioCarrier&) = delete;

private:
    void Follow(const sim::RadioState& state);

    sim::SimRadio& radio_;
    RfModel& model_;
    std::mutex mutex_;
};

}  // namespace trelvik::simbench
