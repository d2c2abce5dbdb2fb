#pragma once
// Locates the radio's serial port from its USB identity (vendor 10c4, product
// ea60) and instance name ("0006", then "0001" by the caller) in sysfs.

#include <string>
#include <string_view>

#include "serial/RadioSearch.h"

namespace trelvik {

struct DiscoveryRoots {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
};

// Unusable when the device is there but no usable tty is under it.
PortLookup FindRadioPort(std::string_view instanceName, const DiscoveryRoots& roots = {});

// True for a name that can stand as the last part of a /dev path: letters,
// digits and '_' only, at most 32 of them (no '/', no "..").
bool IsPlainTtyName(std::string_view name);

// The number a tty's name ends with (ttyUSB3 -> 3, /dev/pts/7 -> 7); -1 when
// the last part of the path does not end in digits.
int TtyNumberOf(std::string_view path);

}  // namespace trelvik
