// Windows links: the raw SCPI socket through Winsock, COM ports, and a "++"
// GPIB adapter on a COM port. VXI-11, USB and the rest are left to an
// installed VISA (OpenTransport.cpp); without one they are refused with what
// does work here.

#include <variant>

#include "instruments/GpibAdapterTransport.h"
#include "instruments/OwnLinks.h"
#include "instruments/Resource.h"
#include "instruments/windows/SerialTransport.h"
#include "instruments/windows/TcpSocketTransport.h"

namespace trelvik::instruments {

Platform HostPlatform() { return Platform::Windows; }

bool OwnLinkServes(const Resource& resource) {
    const ResourceTarget& target = resource.target;
    return std::holds_alternative<TcpSocketResource>(target) || std::holds_alternative<SerialResource>(target) ||
           std::holds_alternative<GpibAdapterResource>(target);
}

OpenResult OpenOwnLink(const Resource& resource, const SerialSettings& serial,
                       std::chrono::milliseconds connectTimeout) {
    const ResourceTarget& target = resource.target;
    if (auto* tcp = std::get_if<TcpSocketResource>(&target))
        return windows_links::OpenTcpSocket(tcp->host, tcp->port, connectTimeout);
    if (auto* com = std::get_if<SerialResource>(&target)) return windows_links::OpenSerial(com->port, serial);
    if (auto* gpib = std::get_if<GpibAdapterResource>(&target)) {
        // The adapters' USB side ignores the line speed; 115200 8N1 is their norm.
        SerialSettings adapterLine;
        adapterLine.baud = 115200;
        OpenResult line = windows_links::OpenSerial(gpib->adapter.port, adapterLine);
        if (!line.transport) return line;
        return GpibAdapterTransport::Open(std::move(line.transport), gpib->address, connectTimeout);
    }
    OpenResult result;
    if (std::holds_alternative<VisaResource>(target))
        result.error = resource.text + " needs a VISA library";
    else if (std::holds_alternative<Vxi11Resource>(target))
        result.error = "VXI-11 (TCPIP::host::INSTR) is not available on Windows in this tool; use the instrument's raw "
                       "SCPI socket, e.g. TCPIP::host::5025::SOCKET";
    else
        result.error = "USB instruments are reached through Linux's usbtmc driver only; on Windows use the "
                       "instrument's LAN port (TCPIP::host::5025::SOCKET) or its serial port (ASRLn::INSTR)";
    return result;
}

}  // namespace trelvik::instruments
