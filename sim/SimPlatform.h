#pragma once
// What the simulated radio does differently on each platform, in the file the
// build picks (linux/, windows/).

#include <memory>

#include "sim/RadioLine.h"

namespace trelvik::sim {

// A new pseudo-terminal line; null where the platform has none or it cannot
// be made.
std::unique_ptr<RadioLine> MakePseudoTerminalLine();

// Asks that this thread's timed waits end as close to their time as the
// system allows.
void TightenTimerSlack();

}  // namespace trelvik::sim
