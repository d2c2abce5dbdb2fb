#pragma once
// The Linux back end's seams: the sysfs and /dev roots that the USB lookup
// reads (tests build fake trees), the opener of device nodes (tests make
// "permission denied" or "busy" happen without a device), and where the
// radio's lock files go when Options::lockRadio asks for one.

#include <optional>
#include <string>

#include "serial/linux/DeviceLock.h"
#include "serial/linux/PortOpener.h"

namespace trelvik {

struct PlatformHooks {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    PortOpener* opener = nullptr;  // nullptr: the real open(2)
    std::optional<LockDirs> locks = std::nullopt;  // none: SystemLockDirs()
};

}  // namespace trelvik
