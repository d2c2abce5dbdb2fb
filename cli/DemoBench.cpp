#include "cli/DemoBench.h"

namespace trelvik::cli {

DemoInstrument DemoBench::Find(const std::string& role) const
{
    for (const DemoInstrument& instrument : Instruments()) {
        if (instrument.role == role) return instrument;
    }
    return {};
}

}  // namespace trelvik::cli
