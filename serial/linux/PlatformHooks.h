#pragma once
// The Linux back end's seams: the sysfs and /dev roots that the USB lookup
// reads (tests build fake trees), and the opener of device nodes (tests make
// "permission denied" or "busy" happen without a device).

#include <string>

#include "serial/linux/PortOpener.h"

namespace trelvik {

struct PlatformHooks {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    PortOpener* opener = nullptr;  // nullptr: the real open(2)
};

}  // namespace trelvik
