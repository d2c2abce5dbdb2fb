#pragma once
// The tool's own links, the platform's (linux/OpenTransport.cpp,
// windows/OpenTransport.cpp): OpenTransport (OpenTransport.cpp) opens a
// resource with them, or through an installed VISA where they cannot.

#include <chrono>

#include "instruments/Resource.h"
#include "instruments/Transport.h"

namespace trelvik::instruments {

// Whether this build's own links reach the resource at all.
bool OwnLinkServes(const Resource& resource);
// Opens it with them; a refusal says what would work here.
OpenResult OpenOwnLink(const Resource& resource, const SerialSettings& serial, std::chrono::milliseconds connectTimeout);

}  // namespace trelvik::instruments
