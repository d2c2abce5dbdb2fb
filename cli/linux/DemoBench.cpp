#include "cli/DemoBench.h"

#include "sim/SimRadio.h"
#include "sim/bench/SimBench.h"

namespace trelvik::cli {
namespace {

class SimulatedBench final : public DemoBench {
public:
    std::vector<DemoInstrument> Instruments() const override
    {
        std::vector<DemoInstrument> instruments;
        for (const simbench::BenchResource& served : bench.Resources()) {
            // The loopback sockets: the pseudo-terminals are for the tests.
            if (served.resource.rfind("TCPIP::", 0) != 0) continue;
            instruments.push_back({served.role, served.resource, served.profile, served.pathLossDb});
        }
        return instruments;
    }

    simbench::SimBench bench{1};
};

}  // namespace

std::unique_ptr<DemoBench> StartDemoBench(double carrierHz, std::string& error)
{
    auto demo = std::make_unique<SimulatedBench>();
    if (!demo->bench.Start()) {
        error = "the simulated bench could not start";
        return nullptr;
    }
    // A radio transmitting at high power on the carrier, with the demo
    // block's code for its band and its pot.
    sim::RadioState radio;
    radio.block = sim::kDemoBlock;
    radio.transmitting = true;
    radio.testPowerLevel = 1;
    const auto code = static_cast<std::uint32_t>(carrierHz / 62.5);
    const auto hi = static_cast<std::uint8_t>(code >> 16), mid = static_cast<std::uint8_t>(code >> 8),
               lo = static_cast<std::uint8_t>(code);
    radio.testChannel = {hi, mid, lo, hi, mid, lo};
    simbench::RfSetting setting = simbench::CarrierOf(radio);
    demo->bench.Model().Apply(setting);
    return demo;
}

}  // namespace trelvik::cli
