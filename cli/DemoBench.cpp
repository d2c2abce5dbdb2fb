#include "cli/DemoBench.h"
#include "model/TestChannel.h"

#include "sim/SimRadio.h"
#include "sim/bench/SimBench.h"

namespace trelvik::cli {

DemoInstrument DemoBench::Find(const std::string& role) const
{
    for (const DemoInstrument& instrument : Instruments()) {
        if (instrument.role == role) return instrument;
    }
    return {};
}

namespace {

class SimulatedBench final : public DemoBench {
public:
    ~SimulatedBench() override { bench.Follow(nullptr); }

    std::vector<DemoInstrument> Instruments() const override
    {
        std::vector<DemoInstrument> instruments;
        for (const simbench::BenchResource& served : bench.Resources()) {
            // The loopback sockets: the pseudo-terminals (where there are
            // any) are for the tests.
            if (served.resource.rfind("TCPIP::", 0) != 0) continue;
            instruments.push_back({served.role, served.resource, served.profile, served.pathLossDb});
        }
        return instruments;
    }

    simbench::SimBench bench{1};
};

}  // namespace

std::unique_ptr<DemoBench> StartDemoBench(sim::SimRadio* radio, double carrierHz, std::string& error)
{
    auto demo = std::make_unique<SimulatedBench>();
    if (!demo->bench.Start()) {
        error = "the simulated bench could not start (no loopback socket)";
        return nullptr;
    }
    if (radio != nullptr) {
        demo->bench.Follow(radio);
        return demo;
    }
    // A radio transmitting at high power on the carrier, with the demo
    // block's code for its band and its pot.
    sim::RadioState state;
    state.block = sim::kDemoBlock;
    state.transmitting = true;
    state.testPowerLevel = 1;
    state.testChannel = TestChannel::FromHz(carrierHz).ToBytes();
    demo->bench.Model().Apply(simbench::CarrierOf(state));
    return demo;
}

}  // namespace trelvik::cli
