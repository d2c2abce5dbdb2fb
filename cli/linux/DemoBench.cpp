// The simulated bench of --demo on Linux: its instruments on the loopback.

#include "cli/DemoBench.h"

#include <system_error>

#include "sim/bench/SimBench.h"

namespace trelvik::cli {
namespace {

class LinuxDemoBench final : public DemoBench {
public:
    explicit LinuxDemoBench(sim::SimRadio& radio) : radio_(radio) {}
    ~LinuxDemoBench() override { bench_.Follow(nullptr); }

    bool Start()
    {
        if (!bench_.Start()) return false;
        bench_.Follow(&radio_);
        return true;
    }
    DemoInstrument PowerMeter() const override { return Find("power-meter"); }
    DemoInstrument Counter() const override { return Find("frequency-counter"); }

private:
    DemoInstrument Find(const std::string& role) const
    {
        for (const simbench::BenchResource& r : bench_.Resources()) {
            if (r.role == role && r.resource.starts_with("TCPIP")) return {r.resource, r.profile, r.pathLossDb};
        }
        return {};
    }

    sim::SimRadio& radio_;
    simbench::SimBench bench_;
};

}  // namespace

std::unique_ptr<DemoBench> StartDemoBench(sim::SimRadio& radio, std::string& error)
{
    auto bench = std::make_unique<LinuxDemoBench>(radio);
    if (!bench->Start()) {
        error = "the simulated bench could not start (no loopback socket or pseudo-terminal)";
        return nullptr;
    }
    return bench;
}

std::filesystem::path ProgramFolder()
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

}  // namespace trelvik::cli
