/*
 * Turns a parsed resource into an open link by the program's own Linux means, without a VISA
 * library. The kind of target held in the resource picks the opener, and a GPIB address is reached
 * in two steps: the adapter's serial line first, then the adapter on top of it.
 */
#include <variant>

#include "instruments/GpibAdapterTransport.h"
#include "instruments/OwnLinks.h"
#include "instruments/Resource.h"
#include "instruments/linux/FdTransport.h"

namespace trelvik::instruments {

Platform HostPlatform() { return Platform::Linux; }

// True says only that this build has a way to open such a resource, not that the instrument is
// there.
bool OwnLinkServes(const Resource& resource) {
    if (std::holds_alternative<VisaResource>(resource.target)) return false;
    return !std::holds_alternative<Vxi11Resource>(resource.target) || linux_links::Vxi11Available();
}

OpenResult OpenOwnLink(const Resource& resource, const SerialSettings& serial,
                       std::chrono::milliseconds connectTimeout) {
    using namespace linux_links;
    const ResourceTarget& target = resource.target;
    if (auto* tcp = std::get_if<TcpSocketResource>(&target)) return OpenTcpSocket(tcp->host, tcp->port, connectTimeout);
    if (auto* vxi = std::get_if<Vxi11Resource>(&target)) return OpenVxi11(vxi->host, vxi->device, connectTimeout);
    if (auto* usb = std::get_if<UsbtmcResource>(&target)) {
        std::string path = usb->devicePath;
        // A device path given in the resource wins; the ids are searched for only without one.
        if (path.empty()) {
            OpenResult result;
            path = FindUsbtmcNode(usb->vendorId, usb->productId, usb->serialNumber, "/sys", result.error);
            if (path.empty()) return result;
        }
        return OpenUsbtmc(path);
    }
    if (auto* tty = std::get_if<SerialResource>(&target)) return OpenTty(tty->port, serial);
    if (std::holds_alternative<VisaResource>(target)) return {nullptr, resource.text + " needs a VISA library"};
    // The one kind left. A new kind of target needs its own branch above, or std::get throws here.
    const auto& gpib = std::get<GpibAdapterResource>(target);
    // The adapters' USB side ignores the line speed; 115200 8N1 is their norm.
    SerialSettings adapterLine;
    adapterLine.baud = 115200;
    OpenResult line = OpenTty(gpib.adapter.port, adapterLine);
    // A failed line returns with its own error, such as the port being in use.
    if (!line.transport) return line;
    return GpibAdapterTransport::Open(std::move(line.transport), gpib.address, connectTimeout);
}

}  // namespace trelvik::instruments
