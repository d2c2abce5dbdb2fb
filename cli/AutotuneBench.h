#pragma once
// What autotune needs from the platform: the program's own folder (where the
// shipped profiles are found) and, for --demo, the simulated bench beside the
// simulated radio; a platform without one says so.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace trelvik::sim {
class SimRadio;
}

namespace trelvik::cli {

struct AutotuneDemoInstrument {
    std::string resource;
    std::string profile;  // the shipped profile's id
    double pathLossDb = 0.0;
};

class AutotuneDemoBench {
public:
    virtual ~AutotuneDemoBench() = default;
    virtual AutotuneDemoInstrument PowerMeter() const = 0;
    virtual AutotuneDemoInstrument Counter() const = 0;
};

// A simulated bench that follows `radio`'s carrier; nullptr with `error`
// where there is none.
std::unique_ptr<AutotuneDemoBench> StartAutotuneDemoBench(sim::SimRadio& radio, std::string& error);

std::filesystem::path ExecutableFolder();

}  // namespace trelvik::cli
