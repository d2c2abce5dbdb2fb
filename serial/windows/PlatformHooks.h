#pragma once
// The Windows back end's seams: the registry the USB lookup reads (tests give
// a fake one), and the namespace of the named claims on a radio's port.

#include <string>

#include "serial/windows/FindRadioPort.h"

namespace trelvik {

struct PlatformHooks {
    RegistryAccess* registry = nullptr;  // nullptr: the real registry
    // Global\ reaches every session on the machine; tests may keep to their
    // own session with Local\.
    std::string claimNamespace = "Global\\";
};

}  // namespace trelvik
