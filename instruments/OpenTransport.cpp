// Which link opens a resource: the tool's own where it has one, an installed
// VISA for what only a VISA reaches (and for a USB instrument the own link
// does not find), and a refusal that names what to install where neither can.

#include <variant>

#include "instruments/OwnLinks.h"
#include "instruments/Visa.h"

namespace trelvik::instruments {

OpenResult OpenTransport(const Resource& resource, const SerialSettings& serial,
                         std::chrono::milliseconds connectTimeout)
{
    if (const auto* marked = std::get_if<VisaResource>(&resource.target)) {
        if (const auto library = HostVisa()) return OpenVisaTransport(library, marked->name, connectTimeout);
        OpenResult refused;
        refused.error = "only an installed VISA library opens this resource, and " + HostVisaNote();
        return refused;
    }
    if (!OwnLinkServes(resource)) {
        if (const auto library = HostVisa()) return OpenVisaTransport(library, resource.text, connectTimeout);
        OpenResult refused = OpenOwnLink(resource, serial, connectTimeout);
        if (!refused.transport) refused.error += "; or through a VISA library: " + HostVisaNote();
        return refused;
    }
    OpenResult opened = OpenOwnLink(resource, serial, connectTimeout);
    // A USB instrument that the own link does not find may be the VISA's.
    const auto* usb = std::get_if<UsbtmcResource>(&resource.target);
    if (!opened.transport && usb && usb->devicePath.empty()) {
        if (const auto library = HostVisa()) {
            OpenResult throughVisa = OpenVisaTransport(library, resource.text, connectTimeout);
            if (throughVisa.transport) return throughVisa;
            opened.error += "; " + throughVisa.error;
        }
    }
    return opened;
}

}  // namespace trelvik::instruments
