/*
 * Declares the function that opens a TCP connection to an instrument as a transport.
 */
#pragma once
#include <string>

#include "instruments/Transport.h"

namespace trelvik::instruments::windows_links {

OpenResult OpenTcpSocket(const std::string& host, unsigned port, std::chrono::milliseconds connectTimeout);

}  // namespace trelvik::instruments::windows_links
