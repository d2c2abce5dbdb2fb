#include "cli/DemoBench.h"

namespace trelvik::cli {

std::unique_ptr<DemoBench> StartDemoBench(double, std::string& error)
{
    error = "the simulated bench runs on Linux only; on Windows measure a real instrument with --instrument";
    return nullptr;
}

}  // namespace trelvik::cli
