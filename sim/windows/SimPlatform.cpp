#include "sim/SimPlatform.h"

#include "sim/SimRadio.h"

namespace trelvik::sim {

// No pseudo-terminals here: the radio lives on the in-process line.
Transport DefaultTransport()
{
    return Transport::InProcess;
}

std::unique_ptr<RadioLine> MakePseudoTerminalLine()
{
    return nullptr;
}

void TightenTimerSlack() {}

}  // namespace trelvik::sim
