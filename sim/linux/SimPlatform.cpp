#include "sim/SimPlatform.h"

#include <sys/prctl.h>

#include "sim/PtyLine.h"
#include "sim/SimRadio.h"

namespace trelvik::sim {

Transport DefaultTransport()
{
    return Transport::PseudoTerminal;
}

std::unique_ptr<RadioLine> MakePseudoTerminalLine()
{
    return PtyLine::Create();
}

void TightenTimerSlack()
{
    // The default timer slack of 50 us would make each wake-up late by up to
    // that much.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
}

}  // namespace trelvik::sim
