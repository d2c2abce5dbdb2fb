#include "shell/DemoBench.h"

#include <chrono>
#include <system_error>

#include "sim/bench/SimBench.h"
#include "storage/BenchDescription.h"

namespace trelvik {

DemoBench StartDemoBench(sim::SimRadio& radio, const std::filesystem::path& benchFile)
{
    DemoBench demo;
    // A unit of its own each time, like a new radio on the bench.
    const auto seed = static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    auto bench = std::make_shared<simbench::SimBench>(seed);
    if (!bench->Start()) {
        demo.note = "the simulated bench could not start: the demo has no instruments";
        return demo;
    }
    bench->Follow(&radio);

    // The meter and the counter on their sockets, behind their attenuators.
    BenchDescription description;
    for (const simbench::BenchResource& served : bench->Resources()) {
        const BenchRole role = served.role == "power-meter" ? BenchRole::PowerMeter : BenchRole::FrequencyCounter;
        if (served.role != "power-meter" && served.role != "frequency-counter") continue;
        if (description[role].OnBench()) continue;  // the loopback first
        description[role] = {served.resource, served.profile, served.pathLossDb};
    }
    std::error_code error;
    if (!SaveBenchDescription(benchFile, description, error)) {
        demo.note = "the simulated bench's description could not be written: " + error.message();
        return demo;
    }
    demo.running = std::move(bench);
    return demo;
}

}  // namespace trelvik
