#pragma once
// LXI instruments that announce themselves over multicast DNS (DNS-SD): the
// tool's own one-shot querier, the same on every platform. One query asks
// for the services' pointers; what answers within the time-out is read
// (pointers, service records, addresses) and turned into resource names.
// Whatever arrives is parsed within its bounds: a malformed packet is
// dropped, never followed outside its bytes or round a loop of pointers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "instruments/Discovery.h"

namespace trelvik::instruments {

// The LXI service types asked for, each with the resource its instruments get.
inline constexpr const char* kMdnsServiceTypes[] = {"_scpi-raw._tcp", "_lxi._tcp", "_vxi-11._tcp", "_hislip._tcp"};

// A one-shot query: a PTR question per type in "<type>.local", each asking
// for a unicast answer.
std::vector<std::uint8_t> BuildMdnsQuery();

struct MdnsServiceRecord {
    std::string target;  // the host, "meter.local"
    std::uint16_t port = 0;
};

// What a set of answers says, names in lower case without the final dot.
struct MdnsRecords {
    std::vector<std::pair<std::string, std::string>> pointers;  // "_lxi._tcp.local" -> instance name
    std::map<std::string, MdnsServiceRecord> services;          // instance name -> host and port
    std::map<std::string, std::string> addresses;               // host -> dotted IPv4
};

// Adds one message's answers and additional records; false (and nothing
// added) when the message is malformed anywhere.
bool ParseMdnsMessage(const std::uint8_t* data, std::size_t size, MdnsRecords& records);

struct MdnsService {
    std::string type;      // "_scpi-raw._tcp"
    std::string instance;  // as announced, "Power meter 7._scpi-raw._tcp.local"
    std::string host;      // an address when one was given, else the host's name
    std::uint16_t port = 0;
    std::string resource;  // the VISA resource name to open it with
};

// The services the records resolve fully (pointer, service record), sorted
// by resource, each resource once.
std::vector<MdnsService> ResolveMdnsServices(const MdnsRecords& records);

// Asks the LAN (or TRELVIK_MDNS_ADDRESS, "host:port", for a test's own
// responder) and gathers what answers within `timeout`.
Discovery DiscoverMdns(std::chrono::milliseconds timeout);

// The platform's datagrams (linux/MdnsSocket.cpp, windows/MdnsSocket.cpp):
// `query` sent to address:port from an ephemeral port, every datagram that
// comes back within `timeout` kept (at most `maxReplies`); false with `error`
// when it could not be sent.
namespace mdns_platform {
bool Exchange(const std::string& address, std::uint16_t port, const std::vector<std::uint8_t>& query,
              std::chrono::milliseconds timeout, std::size_t maxReplies, std::vector<std::vector<std::uint8_t>>& replies,
              std::string& error);
}

}  // namespace trelvik::instruments
