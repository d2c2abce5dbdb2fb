#pragma once
#include <string>

#include "instruments/Transport.h"

namespace trelvik::instruments::windows_links {

// A COM port with the profile's line settings.
OpenResult OpenSerial(const std::string& port, const SerialSettings& settings);

}  // namespace trelvik::instruments::windows_links
