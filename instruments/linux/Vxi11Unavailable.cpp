// Built where liblxi is not found: VXI-11 is refused with what would work.

#include "instruments/Discovery.h"
#include "instruments/linux/FdTransport.h"

namespace trelvik::instruments::linux_links {

bool Vxi11Available() { return false; }

// Fails at once without touching the network: transport is left unset and error carries the
// advice. Host "scope1" gives TCPIP::scope1::5025::SOCKET.
OpenResult OpenVxi11(const std::string& host, const std::string&, std::chrono::milliseconds) {
    OpenResult result;
    result.error = "this build has no VXI-11 (it was built without liblxi); use the instrument's raw SCPI socket, "
                   "e.g. TCPIP::" + host + "::5025::SOCKET";
    return result;
}

}  // namespace trelvik::instruments::linux_links

namespace trelvik::instruments {

Discovery DiscoverLan(std::chrono::milliseconds) {
    Discovery discovery;
    // Tells a search that cannot be made from one that ran and found nothing, as found is empty in
    // both cases.
    discovery.available = false;
    discovery.note = "no LAN search: this build has no VXI-11 (it was built without liblxi); name a LAN instrument "
                     "as TCPIP::host::5025::SOCKET";
    return discovery;
}

}  // namespace trelvik::instruments
