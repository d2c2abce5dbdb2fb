#include "cli/DemoBench.h"

namespace trelvik::cli {

// The simulated bench serves its instruments on pseudo-terminals and POSIX
// sockets: Windows has none.
std::unique_ptr<DemoBench> StartDemoBench(sim::SimRadio* /*radio*/, double /*carrierHz*/, std::string& error)
{
    error = "the simulated bench runs on Linux only; on Windows name the bench's real instruments";
    return nullptr;
}

}  // namespace trelvik::cli
