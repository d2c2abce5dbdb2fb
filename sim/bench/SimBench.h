#pragma once
// A whole simulated bench: one RF model (one simulated unit), a power meter
// and a frequency counter behind attenuators, and a radio test set straight
// on the antenna port, each served on the loopback; where the platform has
// pseudo-terminals (not Windows), the power meter also on a serial one and
// the counter behind a "++" GPIB adapter on another. Follow() ties the model
// to a simulated radio's carrier.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/SimRadio.h"
#include "sim/bench/RadioCarrier.h"
#include "sim/bench/RfModel.h"
#include "sim/bench/ScpiServer.h"
#include "sim/bench/SimInstrument.h"

namespace trelvik::simbench {

// The attenuator in front of the power meter and the counter: the radio's
// 5 W stays within what they take.
inline constexpr double kBenchAttenuatorDb = 30.0;
// The "++" adapter's GPIB address of the counter.
inline constexpr int kBenchCounterGpibAddress = 12;

// One way to reach one of the bench's instruments.
struct BenchResource {
    std::string role;      // "power-meter", "frequency-counter", "radio-test-set"
    std::string resource;  // the VISA resource name to open
    std::string profile;   // the shipped profile that speaks its dialect
    double pathLossDb = 0.0;
};

class SimBench {
public:
    explicit SimBench(std::uint32_t seed = 1, std::chrono::milliseconds settle = std::chrono::milliseconds(150));
    ~SimBench();
    SimBench(const SimBench&) = delete;
    SimBench& operator=(const SimBench&) = delete;

    // Serves every instrument the platform can serve; false when a socket or
    // pty could not be made.
    bool Start();
    // The instruments' resources, each on the loopback first.
    std::vector<BenchResource> Resources() const;

    // From now on the carrier is `radio`'s (which must outlive the bench or
    // the next Follow); nullptr lets the model be.
    void Follow(sim::SimRadio* radio);

    RfModel& Model() { return model_; }
    SimInstrument& PowerMeter() { return meter_; }
    SimInstrument& Counter() { return counter_; }
    SimInstrument& TestSet() { return testSet_; }

private:
    RfModel model_;
    SimInstrument meter_;
    SimInstrument counter_;
    SimInstrument testSet_;
    std::vector<std::pair<BenchResource, std::unique_ptr<ScpiServer>>> servers_;
    std::unique_ptr<RadioCarrier> carrier_;
};

}  // namespace trelvik::simbench
