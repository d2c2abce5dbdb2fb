#pragma once
// The simulated bench `--demo` measures on: a simulated radio's carrier,
// keyed, read by a simulated power meter, counter and test set served on
// the loopback. Only where the simulated bench is built (Linux).

#include <memory>
#include <string>
#include <vector>

namespace trelvik::cli {

struct DemoInstrument {
    std::string role;      // "power-meter", "frequency-counter", "radio-test-set"
    std::string resource;  // on the loopback
    std::string profile;
    double pathLossDb = 0.0;
};

class DemoBench {
public:
    virtual ~DemoBench() = default;
    virtual std::vector<DemoInstrument> Instruments() const = 0;
};

// Started with the carrier keyed at `carrierHz`; null with `error` set where
// there is none or it could not start.
std::unique_ptr<DemoBench> StartDemoBench(double carrierHz, std::string& error);

}  // namespace trelvik::cli
