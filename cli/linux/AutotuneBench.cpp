// The simulated bench of --demo on Linux: its instruments on the loopback.

#include "cli/AutotuneBench.h"

#include <system_error>

#include "sim/bench/SimBench.h"

namespace trelvik::cli {
namespace {

// Keeps a reference to the radio, which must outlive this object.
class LinuxAutotuneBench final : public AutotuneDemoBench {
public:
    explicit LinuxAutotuneBench(sim::SimRadio& radio) : radio_(radio) {}
    // Detaches the radio while bench_ still exists; members are destroyed after this body.
    ~LinuxAutotuneBench() override { bench_.Follow(nullptr); }

    bool Start()
    {
        if (!bench_.Start()) return false;
        // The radio is followed only once the bench has started.
        bench_.Follow(&radio_);
        return true;
    }
    AutotuneDemoInstrument PowerMeter() const override { return Find("power-meter"); }
    AutotuneDemoInstrument Counter() const override { return Find("frequency-counter"); }

private:
    // Returns the first TCPIP resource with this role, or an empty instrument when there is none.
    AutotuneDemoInstrument Find(const std::string& role) const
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

// On failure returns null with `error` set; the half-made bench is destroyed here.
std::unique_ptr<AutotuneDemoBench> StartAutotuneDemoBench(sim::SimRadio& radio, std::string& error)
{
    auto bench = std::make_unique<LinuxAutotuneBench>(radio);
    if (!bench->Start()) {
        error = "the simulated bench could not start (no loopback socket or pseudo-terminal)";
        return nullptr;
    }
    return bench;
}

std::filesystem::path ExecutableFolder()
{
    std::error_code error;
    // The link names the running program: /usr/bin/trelvik-cli gives /usr/bin. A failed read gives
    // an empty path, not an exception.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

}  // namespace trelvik::cli
