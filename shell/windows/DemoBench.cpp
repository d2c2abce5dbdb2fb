#include "shell/DemoBench.h"

namespace trelvik {

// The simulated bench serves its instruments on POSIX sockets and
// pseudo-terminals: a Windows demo runs without instruments.
DemoBench StartDemoBench(sim::SimRadio& /*radio*/, const std::filesystem::path& /*benchFile*/)
{
    return {};
}

}  // namespace trelvik
