#pragma once
// How a test's session reaches the simulated radio: through the real serial
// port on the radio's pseudo-terminal, or, where there is none (Windows),
// through the serial layer's seam on the radio's in-process line. Either
// way the same session, parser and jobs run.

#include <memory>

#include "jobs/RadioSession.h"
#include "sim/SimLink.h"
#include "sim/SimRadio.h"

namespace trelvik::testing {

// A port that names nothing on this system.
#ifdef _WIN32
inline constexpr const char* kMissingPort = "COM249";
#else
inline constexpr const char* kMissingPort = "/nonexistent/ttyUSB9";
#endif

inline void ConnectToSim(const sim::SimRadio& radio, RadioSession::Settings& settings)
{
    if (auto end = radio.InProcessEnd()) {
        settings.link = [end] { return std::make_unique<sim::SimLink>(end); };
    } else {
        settings.port.fixedPath = radio.PortPath();
    }
}

}  // namespace trelvik::testing
