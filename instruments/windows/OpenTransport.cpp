// Windows links: the raw SCPI socket through Winsock. The rest is refused
// with what does work here.

#include <variant>

#include "instruments/Resource.h"
#include "instruments/windows/TcpSocketTransport.h"

namespace trelvik::instruments {

Platform HostPlatform() { return Platform::Windows; }

OpenResult OpenTransport(const Resource& resource, const SerialSettings&, std::chrono::milliseconds connectTimeout) {
    const ResourceTarget& target = resource.target;
    if (auto* tcp = std::get_if<TcpSocketResource>(&target))
        return windows_links::OpenTcpSocket(tcp->host, tcp->port, connectTimeout);
    OpenResult result;
    if (std::holds_alternative<Vxi11Resource>(target))
        result.error = "VXI-11 (TCPIP::host::INSTR) is not available on Windows in this tool; use the instrument's raw "
                       "SCPI socket, e.g. TCPIP::host::5025::SOCKET";
    else if (std::holds_alternative<UsbtmcResource>(target))
        result.error = "USB instruments are reached through Linux's usbtmc driver only; on Windows use the "
                       "instrument's LAN port (TCPIP::host::5025::SOCKET)";
    else
        result.error = "serial and GPIB-adapter instruments are not yet supported on Windows; use the instrument's "
                       "LAN port (TCPIP::host::5025::SOCKET), or the Linux build";
    return result;
}

}  // namespace trelvik::instruments
