#pragma once
// The seam through which the serial port opens its device node, so tests can
// make "permission denied" or "busy" happen without a real device.

#include <string>

namespace trelvik {

class PortOpener {
public:
    virtual ~PortOpener() = default;
    // Returns a descriptor, or -1 with errno set, as open(2) does.
    virtual int OpenDevice(const std::string& path, int flags) = 0;
};

}  // namespace trelvik
