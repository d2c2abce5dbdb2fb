#pragma once
// The simulated bench of --demo: a power meter and a frequency counter that
// measure the simulated radio's carrier, served on the loopback, and a bench
// description naming them, so the window's Bench instruments and its live
// reading work with nothing attached.

#include <filesystem>
#include <memory>
#include <string>

#include "sim/SimRadio.h"

namespace trelvik {

struct DemoBench {
    // Keeps the instruments served; it must go before the radio it follows.
    std::shared_ptr<void> running;
    // Not empty when the bench could not start: what the demo goes without.
    std::string note;
};

// Serves the bench, ties it to `radio`, and writes its description to
// `benchFile` (the demo's own, never the user's).
DemoBench StartDemoBench(sim::SimRadio& radio, const std::filesystem::path& benchFile);

}  // namespace trelvik
