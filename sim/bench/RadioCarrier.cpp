/*
 * Turns a state of the simulated radio into one RF setting and hands it to the model. The
 * constructor registers an observer, then applies the state it reads itself; later states arrive
 * through Follow(). Both paths use CarrierOf() and hold mutex_ from reading the state or comparing
 * settings until Apply() is done.
 */
#include "sim/bench/RadioCarrier.h"
#include "model/TestChannel.h"

#include <algorithm>

#include "model/ParameterImage.h"

namespace trelvik::simbench {

namespace {


// The upper edges of F2..F4; F1 is 403 MHz alone and F5 ends the range.
constexpr double kBandUpperHz[] = {430.0e6, 445.0e6, 460.0e6};

}  // namespace

double ChannelHz(const ChannelCodes& channel)
{
    return TestChannel::FromBytes(channel).CarrierHz();
}

int BandOf(double carrierHz)
{
    if (carrierHz <= kLowestCarrierHz) return 0;
    int band = 1;
    for (double upper : kBandUpperHz) {
        // The edges are exclusive: exactly 430 MHz fails the first test and gives band 2, while
        // 460 MHz or more leaves the loop with band 4.
        if (carrierHz < upper) return band;
        ++band;
    }
    return band;
}

RfSetting CarrierOf(const sim::RadioState& state)
{
    RfSetting setting;
    setting.keyed = state.transmitting;
    setting.carrierHz = std::clamp(ChannelHz(state.testChannel), kLowestCarrierHz, kHighestCarrierHz);
    setting.band = BandOf(setting.carrierHz);
    const std::uint8_t level = state.livePowerInForce ? state.livePowerLevel : state.testPowerLevel;
    setting.level = level != 0 ? 1 : 0;
    if (state.livePowerInForce) {
        setting.powerCode = state.livePowerCode;
    } else {
        const std::size_t first = setting.level ? ParameterImage::kHighPowerFirst : ParameterImage::kLowPowerFirst;
        setting.powerCode = state.block[first + static_cast<std::size_t>(setting.band)];
    }
    setting.pot = state.livePotInForce ? state.livePot : state.block[ParameterImage::kPot];
    return setting;
}

RadioCarrier::RadioCarrier(sim::SimRadio& radio, RfModel& model) : radio_(radio), model_(model)
{
    // Registered before State() is read below; the other way round, a change between the two calls
    // would reach nobody.
    radio_.SetStateObserver([this](const sim::RadioState& state) { Follow(state); });
    // Read under the same lock the observer takes, so a state the radio
    // reaches meanwhile is never overtaken by an older one.
    std::lock_guard lock(mutex_);
    const RfSetting now = CarrierOf(radio_.State());
    if (!(model_.Setting() == now)) model_.Apply(now);
}

RadioCarrier::~RadioCarrier()
{
    // Once this returns, Follow() runs no more, so mutex_ is not destroyed under it.
    radio_.SetStateObserver({});
}

void RadioCarrier::Follow(const sim::RadioState& state)
{
    std::lock_guard lock(mutex_);
    const RfSetting next = CarrierOf(state);
    if (!(model_.Setting() == next)) model_.Apply(next);
}

}  // namespace trelvik::simbench
