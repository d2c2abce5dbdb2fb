#pragma once
// The simulated bench `--demo` measures on: a simulated power meter, counter
// and test set served on the loopback, measuring either a simulated radio's
// carrier as it changes (autotune) or a carrier held keyed (instruments,
// measure).

#include <memory>
#include <string>
#include <vector>

namespace trelvik::sim {
class SimRadio;
}

namespace trelvik::cli {

struct DemoInstrument {
    std::string role;      // "power-meter", "frequency-counter", "radio-test-set"
    std::string resource;  // on the loopback
    std::string profile;   // the shipped profile's id
    double pathLossDb = 0.0;
};

class DemoBench {
public:
    virtual ~DemoBench() = default;
    virtual std::vector<DemoInstrument> Instruments() const = 0;
    // The first instrument of `role`; an empty resource when there is none.
    DemoInstrument Find(const std::string& role) const;
};

// Started following `radio`'s carrier or, with no radio, with a carrier
// keyed at high power at `carrierHz`; null with `error` set when it could
// not start.
std::unique_ptr<DemoBench> StartDemoBench(sim::SimRadio* radio, double carrierHz, std::string& error);

}  // namespace trelvik::cli
