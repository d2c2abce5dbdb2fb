/*
 * Finds LXI instruments by sending one DNS-SD query and turning the replies into VISA resource
 * names. DiscoverMdns drives it: it sends the packet from BuildMdnsQuery, feeds each reply to
 * ParseMdnsMessage, and calls ResolveMdnsServices once all replies are in. The replies share one
 * MdnsRecords, so a pointer from one packet can be joined with a service record or an address from
 * another. The join is plain string comparison, which works because PacketReader returns every
 * name in lower case.
 */
#include "instruments/Mdns.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

namespace trelvik::instruments {
namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kTypeSrv = 33;
constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kMaxNameBytes = 255;
// Compression pointers followed for one name: more is a loop, or an attack.
constexpr int kMaxPointers = 16;

// Changes ASCII letters only, whatever the locale, so UTF-8 bytes in an instance name pass through
// unaltered.
std::string Lower(std::string text)
{
    for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// A cursor over a borrowed buffer, which must outlive it. The invariant is at_ <= size_: every
// move is checked first, so `size_ - at_` never wraps below zero. Keep that true in any new read.
class PacketReader {
public:
    PacketReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t Offset() const { return at_; }
    bool Skip(std::size_t count)
    {
        // Compared with what remains rather than as `at_ + count > size_`, so a huge count cannot
        // overflow the sum.
        if (count > size_ - at_) return false;
        at_ += count;
        return true;
    }
    std::optional<std::uint16_t> U16()
    {
        if (size_ - at_ < 2) return std::nullopt;
        const auto value = static_cast<std::uint16_t>((data_[at_] << 8) | data_[at_ + 1]);
        at_ += 2;
        return value;
    }
    std::optional<std::uint32_t> U32()
    {
        // With only two or three bytes left the high half is consumed although the result is
        // empty, so a caller has to give up the message rather than read on.
        const auto high = U16();
        const auto low = U16();
        if (!high || !low) return std::nullopt;
        return (static_cast<std::uint32_t>(*high) << 16) | *low;
    }

    // A name at the reader's place (which moves past it), compression
    // pointers followed only backwards and at most kMaxPointers times.
    std::optional<std::string> Name() { return NameAt(at_, true); }
    // A name inside record data that ends at `end`.
    std::optional<std::string> NameWithin(std::size_t end)
    {
        // at_ ends just after the name's own bytes in the record, not where a pointer led. A name
        // compressed into an earlier part of the packet therefore passes, while one whose bytes
        // run beyond the record is refused.
        const auto name = NameAt(at_, true);
        if (!name || at_ > end) return std::nullopt;
        return name;
    }

private:
    // Walks the labels with a local `at`, so following a pointer does not drag the reader along.
    // `place` moves once: past the closing zero, or past the first pointer if there is one.
    std::optional<std::string> NameAt(std::size_t& place, bool advance)
    {
        std::string name;
        std::size_t at = place;
        bool jumped = false;
        int pointers = 0;
        for (;;) {
            if (at >= size_) return std::nullopt;
            const std::uint8_t length = data_[at];
            if (length == 0) {
                if (!jumped && advance) place = at + 1;
                break;
            }
            if ((length & 0xC0) == 0xC0) {
                if (at + 1 >= size_) return std::nullopt;
                // The lower 14 bits are an offset from the start of the packet. The bytes C0 0C
                // give (0 << 8) | 12 = 12, the first byte after the header.
                const std::size_t target = (static_cast<std::size_t>(length & 0x3F) << 8) | data_[at + 1];
                // Only backwards: a pointer forwards or to itself could loop.
                if (target >= at || ++pointers > kMaxPointers) return std::nullopt;
                // A pointer ends the name where it stands, so the reader resumes two bytes on.
                // Later pointers lie elsewhere in the packet and must not move it again.
                if (!jumped && advance) place = at + 2;
                jumped = true;
                at = target;
                continue;
            }
            if ((length & 0xC0) != 0) return std::nullopt;  // the reserved label kinds
            // The length byte itself takes one, hence the -1. A label that ends exactly at the
            // packet's end passes here and is refused at the top of the loop for lack of a closing
            // zero.
            if (length > size_ - at - 1) return std::nullopt;
            if (!name.empty()) name += '.';
            name.append(reinterpret_cast<const char*>(data_ + at + 1), length);
            if (name.size() > kMaxNameBytes) return std::nullopt;
            at += 1 + length;
        }
        return Lower(name);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Writes each label behind its length: "_lxi._tcp.local" becomes 4 "_lxi" 4 "_tcp" 5 "local" 0, 17
// bytes. Lengths are not checked, so labels must be 1 to 63 bytes, as those of kMdnsServiceTypes
// are.
void PutName(std::vector<std::uint8_t>& out, std::string_view name)
{
    while (!name.empty()) {
        const std::size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    out.push_back(0);
}

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The resource an LXI service is opened with.
std::string ResourceOf(const std::string& type, const std::string& host, std::uint16_t port)
{
    if (type == "_scpi-raw._tcp") return "TCPIP::" + host + "::" + std::to_string(port) + "::SOCKET";
    // The usual HiSLIP port stays unwritten; another follows a comma, so 5000 gives
    // "hislip0,5000".
    if (type == "_hislip._tcp") {
        return "TCPIP::" + host + "::hislip0" + (port == 4880 ? std::string() : "," + std::to_string(port)) + "::INSTR";
    }
    return "TCPIP::" + host + "::INSTR";  // _lxi._tcp (a web page), _vxi-11._tcp
}

// A host name usable in a resource: letters, digits, '-', '.', '_'.
bool PlainHost(const std::string& host)
{
    // Capitals are not accepted because names arrive in lower case. A ':' has to be kept out,
    // since it would split the resource name into other fields.
    return !host.empty() && host.size() <= kMaxNameBytes && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
}

}  // namespace

std::vector<std::uint8_t> BuildMdnsQuery()
{
    std::vector<std::uint8_t> out;
    const auto count = static_cast<std::uint16_t>(std::size(kMdnsServiceTypes));
    // The header's six words: id, flags, then the counts of questions, answers, authorities and
    // additional records.
    for (std::uint16_t word : {std::uint16_t{0}, std::uint16_t{0}, count, std::uint16_t{0}, std::uint16_t{0},
                               std::uint16_t{0}}) {
        PutU16(out, word);
    }
    for (const char* type : kMdnsServiceTypes) {
        PutName(out, std::string(type) + ".local");
        PutU16(out, kTypePtr);
        PutU16(out, 0x8001);  // class IN, a unicast answer asked for
    }
    return out;
}

bool ParseMdnsMessage(const std::uint8_t* data, std::size_t size, MdnsRecords& records)
{
    if (!data || size < kHeaderBytes) return false;
    PacketReader reader(data, size);
    // The id is not used. The size check above guarantees the whole header, so this cannot fail.
    reader.Skip(2);
    const auto flags = reader.U16();
    const auto questions = reader.U16();
    const auto answers = reader.U16();
    const auto authorities = reader.U16();
    const auto additional = reader.U16();
    if (!flags || !questions || !answers || !authorities || !additional) return false;
    if (!(*flags & 0x8000)) return true;  // a query (another host's): nothing to take
    for (unsigned q = 0; q < *questions; ++q) {
        if (!reader.Name() || !reader.Skip(4)) return false;
    }
    MdnsRecords found;
    // The three sections share one record layout and are walked as one run. A count larger than
    // the packet holds simply runs out of bytes and fails.
    const unsigned total = unsigned{*answers} + *authorities + *additional;
    for (unsigned r = 0; r < total; ++r) {
        const auto name = reader.Name();
        const auto type = reader.U16();
        const auto klass = reader.U16();
        const auto ttl = reader.U32();
        const auto length = reader.U16();
        if (!name || !type || !klass || !ttl || !length) return false;
        const std::size_t start = reader.Offset();
        const std::size_t end = start + *length;
        // This check is what keeps the direct reads of `data` and the closing Skip inside the
        // packet.
        if (*length > size - start) return false;
        // mDNS uses the top bit of the class as its cache-flush flag, so 0x8001 must count as
        // class IN too.
        if ((*klass & 0x7FFF) == 1) {
            if (*type == kTypePtr) {
                const auto target = reader.NameWithin(end);
                if (!target) return false;
                found.pointers.emplace_back(*name, *target);
            } else if (*type == kTypeSrv) {
                reader.Skip(4);  // priority, weight
                const auto port = reader.U16();
                const auto target = port ? reader.NameWithin(end) : std::nullopt;
                // Seven bytes are the least a service record can have: priority, weight and port
                // at two each, and one for an empty name. This also covers the unchecked Skip
                // above, which fails only when fewer than four bytes are left.
                if (*length < 7 || !target) return false;
                found.services[*name] = {*target, *port};
            } else if (*type == kTypeA && *length == 4) {
                std::string address;
                for (std::size_t i = 0; i < 4; ++i) {
                    address += (i ? "." : "") + std::to_string(data[start + i]);
                }
                found.addresses[*name] = address;
            }
        }
        // The next record starts where this one's data says, whatever was read.
        if (reader.Offset() > end) return false;
        reader.Skip(end - reader.Offset());
    }
    // Merged only after the whole message was read, so a failure halfway leaves `records`
    // untouched. For a repeated name the later service or address replaces the earlier one.
    records.pointers.insert(records.pointers.end(), found.pointers.begin(), found.pointers.end());
    for (auto& [key, value] : found.services) records.services[key] = value;
    for (auto& [key, value] : found.addresses) records.addresses[key] = value;
    return true;
}

std::vector<MdnsService> ResolveMdnsServices(const MdnsRecords& records)
{
    std::vector<MdnsService> services;
    std::set<std::string> seen;  // one instrument offering two services is listed once
    for (const auto& [owner, instance] : records.pointers) {
        for (const char* type : kMdnsServiceTypes) {
            if (owner != std::string(type) + ".local") continue;
            const auto service = records.services.find(instance);
            if (service == records.services.end() || service->second.port == 0) continue;
            std::string host = service->second.target;
            // Without an address record the announced name is kept, and opening the resource then
            // depends on that name being resolvable.
            if (const auto address = records.addresses.find(host); address != records.addresses.end()) {
                host = address->second;
            }
            std::string resource = ResourceOf(type, host, service->second.port);
            // The host is checked first so that a refused one never enters `seen`. Only equal
            // resources merge: _lxi._tcp and _vxi-11._tcp on one host give the same INSTR name and
            // the first pointer wins, but a raw socket there stays a separate entry.
            if (!PlainHost(host) || !seen.insert(resource).second) continue;
            services.push_back({type, instance, host, service->second.port, std::move(resource)});
        }
    }
    std::sort(services.begin(), services.end(),
              [](const MdnsService& a, const MdnsService& b) { return a.resource < b.resource; });
    return services;
}

Discovery DiscoverMdns(std::chrono::milliseconds timeout)
{
    Discovery discovery;
    std::string address = "224.0.0.251";
    std::uint16_t port = 5353;
    if (const char* named = std::getenv("TRELVIK_MDNS_ADDRESS"); named && *named) {
        const std::string text = named;
        const std::size_t colon = text.rfind(':');
        // Zero stands for a missing colon or a port without digits, and the range check below
        // refuses both.
        const long number = colon == std::string::npos ? 0 : std::strtol(text.c_str() + colon + 1, nullptr, 10);
        if (colon == std::string::npos || colon == 0 || number <= 0 || number > 65535) {
            discovery.available = false;
            discovery.note = "TRELVIK_MDNS_ADDRESS is not host:port: " + text;
            return discovery;
        }
        address = text.substr(0, colon);
        port = static_cast<std::uint16_t>(number);
    }
    std::vector<std::vector<std::uint8_t>> replies;
    std::string error;
    if (!mdns_platform::Exchange(address, port, BuildMdnsQuery(), timeout, 256, replies, error)) {
        discovery.available = false;
        discovery.note = "no mDNS search: " + error;
        return discovery;
    }
    MdnsRecords records;
    std::size_t dropped = 0;
    for (const auto& reply : replies) {
        // One malformed reply is only counted; the others still contribute their records.
        if (!ParseMdnsMessage(reply.data(), reply.size(), records)) ++dropped;
    }
    for (const MdnsService& service : ResolveMdnsServices(records)) {
        discovery.found.push_back({service.resource, service.type + " \"" + service.instance + "\"", false});
    }
    if (dropped) discovery.note = std::to_string(dropped) + " malformed mDNS answer(s) ignored";
    return discovery;
}

}  // namespace trelvik::instruments
