#pragma once
// The stand-in VISA's sockets, the platform's (linux/, windows/).

#include <cstddef>
#include <cstdint>
#include <string>

namespace trelvik::standin {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A TCP connection to host:port within `timeoutMs`; kNoSocket on failure.
SocketHandle Connect(const std::string& host, std::uint16_t port, unsigned timeoutMs);
// The whole buffer sent; false when the connection failed.
bool SendAll(SocketHandle socket, const char* bytes, std::size_t count);
enum class Received { Bytes, TimedOut, Closed, Failed };
// Up to `count` bytes within `timeoutMs`.
Received Receive(SocketHandle socket, char* bytes, std::size_t count, unsigned timeoutMs, std::size_t& got);
void Close(SocketHandle socket);

}  // namespace trelvik::standin
