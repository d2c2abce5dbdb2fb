// The mDNS querier's messages: the query it sends, the LXI services read
// from answers, and hostile answers (cut short, looping, lying about their
// lengths, mutated at random), which are dropped without a crash or a hang.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "instruments/Mdns.h"
#include "instruments/Resource.h"

namespace trelvik::instruments {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A response written the way responders write them (names compressed where
// `compress` allows), for the tests to read back and to spoil.
class Answer {
public:
    // The header is six two-byte fields, high byte first: an id of 0, the flags 0x8400 (an
    // authoritative response), then the counts of questions, answers, authority and additional
    // records. The counts start at zero and Record raises the answer count with each record it
    // appends, so the bytes form a complete message after every call.
    Answer()
    {
        Bytes header = {0, 0, 0x84, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
        bytes = header;
    }
    void Ptr(const std::string& owner, const std::string& instance) { Record(owner, 12, NameBytes(instance)); }
    void Srv(const std::string& instance, std::uint16_t port, const std::string& host)
    {
        // SRV data begins with priority and weight, both zero here, then the port with its high
        // byte first: 5025 is 0x13A1 and is written as 0x13, 0xA1. The target's name follows.
        Bytes data = {0, 0, 0, 0, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port & 0xFF)};
        const Bytes name = NameBytes(host);
        data.insert(data.end(), name.begin(), name.end());
        Record(instance, 33, data);
    }
    void A(const std::string& host, Bytes address) { Record(host, 1, address); }
    // Bench places this between an SRV and its address, so the parser must step over a record that
    // adds nothing to the resource name. The 4 is the length of the text after it.
    void Txt(const std::string& instance) { Record(instance, 16, {4, 't', 'x', 't', 'v'}); }
    Bytes bytes;

    // Writes each label as a length byte and its characters, then a zero byte: "scope.local"
    // becomes 5 "scope" 5 "local" 0. Nothing is compressed here. A label must stay within 63
    // bytes, because the top two bits of a length byte mark pointers and reserved kinds, and a dot
    // inside an instance name would split it in two.
    static Bytes NameBytes(const std::string& name)
    {
        Bytes out;
        std::size_t from = 0;
        while (from <= name.size()) {
            std::size_t dot = name.find('.', from);
            if (dot == std::string::npos) dot = name.size();
            out.push_back(static_cast<std::uint8_t>(dot - from));
            out.insert(out.end(), name.begin() + static_cast<long>(from), name.begin() + static_cast<long>(dot));
            from = dot + 1;
        }
        out.push_back(0);
        return out;
    }

private:
    // Appends owner, type, class, time to live, data length and data. The class bytes 0x80, 1 are
    // the Internet class with mDNS's cache-flush bit, and 0x1194 is a life of 4500 seconds. The
    // type's high byte is fixed at zero and the count is raised in its low byte alone, so this
    // serves types below 256 and at most 255 records.
    void Record(const std::string& owner, std::uint16_t type, const Bytes& data)
    {
        const Bytes name = NameBytes(owner);
        bytes.insert(bytes.end(), name.begin(), name.end());
        for (std::uint8_t b : {static_cast<std::uint8_t>(0), static_cast<std::uint8_t>(type), std::uint8_t{0x80},
                               std::uint8_t{1}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0x11}, std::uint8_t{0x94},
                               static_cast<std::uint8_t>(data.size() >> 8),
                               static_cast<std::uint8_t>(data.size() & 0xFF)}) {
            bytes.push_back(b);
        }
        bytes.insert(bytes.end(), data.begin(), data.end());
        ++bytes[7];  // one answer more
    }
};

// Builds the message that the tests read whole, cut short and mutated. Counter is announced under
// two service types on one host, which must give one resource, and the last three instances must
// give none.
Answer Bench()
{
    Answer answer;
    answer.Ptr("_scpi-raw._tcp.local", "Meter 7._scpi-raw._tcp.local");
    answer.Srv("Meter 7._scpi-raw._tcp.local", 5025, "meter7.local");
    answer.Txt("Meter 7._scpi-raw._tcp.local");
    answer.A("meter7.local", {192, 168, 1, 20});
    answer.Ptr("_hislip._tcp.local", "Scope._hislip._tcp.local");
    answer.Srv("Scope._hislip._tcp.local", 4880, "scope.local");  // no address: the name is used
    answer.Ptr("_hislip._tcp.local", "Analyser._hislip._tcp.local");
    answer.Srv("Analyser._hislip._tcp.local", 4881, "analyser.local");
    answer.A("analyser.local", {10, 0, 0, 9});
    answer.Ptr("_vxi-11._tcp.local", "Counter._vxi-11._tcp.local");
    answer.Srv("Counter._vxi-11._tcp.local", 111, "counter.local");
    answer.A("counter.local", {10, 0, 0, 5});
    answer.Ptr("_lxi._tcp.local", "Counter._lxi._tcp.local");
    answer.Srv("Counter._lxi._tcp.local", 80, "counter.local");
    // Neither an instance without its service record nor a host no resource can hold is listed.
    answer.Ptr("_scpi-raw._tcp.local", "Ghost._scpi-raw._tcp.local");
    answer.Ptr("_scpi-raw._tcp.local", "Evil._scpi-raw._tcp.local");
    answer.Srv("Evil._scpi-raw._tcp.local", 5025, "evil::host@visa");
    // Another service type is not asked for.
    answer.Ptr("_http._tcp.local", "Printer._http._tcp.local");
    answer.Srv("Printer._http._tcp.local", 80, "printer.local");
    return answer;
}

// Resolves whatever the parser left in the records, even when parsing failed, so a message that is
// refused but leaves records behind would show up as resources. Pass `ok` to learn whether the
// message itself was accepted.
std::vector<std::string> ResourcesIn(const Bytes& bytes, bool* ok = nullptr)
{
    MdnsRecords records;
    const bool parsed = ParseMdnsMessage(bytes.data(), bytes.size(), records);
    if (ok) *ok = parsed;
    std::vector<std::string> resources;
    for (const MdnsService& service : ResolveMdnsServices(records)) resources.push_back(service.resource);
    return resources;
}

TEST(MdnsTest, AnAnswerGivesEachLxiServiceItsResourceName)
{
    bool ok = false;
    // The comparison includes the order: the names are expected in byte order of their text,
    // although Bench announces Meter 7 first.
    const std::vector<std::string> expected = {
        "TCPIP::10.0.0.5::INSTR",                   // _lxi._tcp and _vxi-11._tcp alike: listed once
        "TCPIP::10.0.0.9::hislip0,4881::INSTR",     // HiSLIP off its usual port
        "TCPIP::192.168.1.20::5025::SOCKET",
        "TCPIP::scope.local::hislip0::INSTR",
    };
    EXPECT_EQ(ResourcesIn(Bench().bytes, &ok), expected);
    EXPECT_TRUE(ok);
    for (const std::string& resource : expected) EXPECT_TRUE(ParseResource(resource).ok) << resource;

    // A compressed name (a pointer back into the message) reads the same.
    Answer compressed;
    // The offsets used below follow from this record: its owner starts at 12, right after the
    // header, "_scpi-raw" takes 10 bytes with its length and "_tcp" takes 5, so "local" starts at
    // 12 + 10 + 5 = 27. Another owner name here would move them.
    compressed.Ptr("_scpi-raw._tcp.local", "m._scpi-raw._tcp.local");
    // The SRV's owner: "m" and a pointer to the first record's "_scpi-raw._tcp.local" (offset 12).
    Bytes owner = {1, 'm', 0xC0, 12};
    compressed.bytes.insert(compressed.bytes.end(), owner.begin(), owner.end());
    // Its target: "h" and a pointer to the first name's "local" (offset 27).
    const Bytes srv = {0, 33, 0x80, 1, 0, 0, 0, 0x78, 0, 10, 0, 0, 0, 0, 0x13, 0x9C, 1, 'h', 0xC0, 27};
    compressed.bytes.insert(compressed.bytes.end(), srv.begin(), srv.end());
    // The second record was appended by hand, past Record, so the count is set here. Left at 1,
    // the SRV would lie outside the counted answers.
    compressed.bytes[7] = 2;
    EXPECT_EQ(ResourcesIn(compressed.bytes, &ok), std::vector<std::string>{"TCPIP::h.local::5020::SOCKET"});
    EXPECT_TRUE(ok);
}

TEST(MdnsTest, TheQueryAsksForEachLxiServiceAndIsNoAnswerItself)
{
    const Bytes query = BuildMdnsQuery();
    // Stops the test before query[5], the low byte of the question count, is read from a query
    // shorter than a header.
    ASSERT_GE(query.size(), 12u);
    EXPECT_EQ(query[5], std::size(kMdnsServiceTypes));
    const std::string text(query.begin(), query.end());
    // The types are searched without "._tcp", since a length byte and not a dot stands between
    // labels in the message.
    for (const char* type : {"_scpi-raw", "_lxi", "_vxi-11", "_hislip"}) {
        EXPECT_NE(text.find(type), std::string::npos) << type;
    }
    bool ok = false;
    EXPECT_TRUE(ResourcesIn(query, &ok).empty());
    EXPECT_TRUE(ok);
}

struct Hostile {
    const char* what;
    Bytes bytes;
};

TEST(MdnsTest, AHostileAnswerIsDroppedWholeWithoutReadingPastItsBytes)
{
    // Counts one answer, so the parser must try to read a record from each tail. Tails start at
    // offset 12, which is why 0xC0, 12 at their front is a pointer to itself.
    const Bytes header = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    const auto with = [&](Bytes tail) {
        Bytes bytes = header;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    // Each entry breaks one rule. The forward pointer, for example, aims at offset 14, where a
    // zero byte would pass for an empty name if it were followed. The PTR whose name runs past its
    // data has a data length of 1 while the name takes 5 bytes: those bytes are in the message but
    // not in the record.
    const Hostile cases[] = {
        {"empty", {}},
        {"a header cut short", {0, 0, 0x84, 0}},
        {"a pointer to itself", with({0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 0, 0, 2, 0xC0, 12})},
        {"a pointer forwards", with({0xC0, 14, 0, 12, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0})},
        {"a pointer cut in half", with({0xC0})},
        {"a label past the end", with({60, 'a', 'b'})},
        {"a reserved label kind", with({0x40, 'a', 0, 0, 12, 0, 1, 0, 0, 0, 0, 0, 0})},
        {"record data past the end", with({0, 0, 12, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0})},
        {"a PTR whose name runs past its data", with({0, 0, 12, 0, 1, 0, 0, 0, 0, 0, 1, 3, 'a', 'b', 'c', 0})},
        {"an SRV too short for its port", with({0, 0, 33, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0})},
        {"more records counted than sent", Bytes{0, 0, 0x84, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"a question cut short", Bytes{0, 0, 0x84, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'a', 'b'}},
    };
    for (const Hostile& c : cases) {
        MdnsRecords records;
        EXPECT_FALSE(ParseMdnsMessage(c.bytes.data(), c.bytes.size(), records)) << c.what;
        // A refused message must leave no records at all, not even ones read before the fault.
        EXPECT_TRUE(records.pointers.empty() && records.services.empty() && records.addresses.empty()) << c.what;
    }
    // A name past 255 bytes.
    Bytes chain = header;
    chain[7] = 1;
    const std::size_t start = chain.size();
    // Each label keeps to the limit of 63 bytes, but five of them make 5 * 64 + 1 = 321 bytes with
    // their lengths and the closing zero.
    for (int i = 0; i < 5; ++i) {
        chain.push_back(63);
        chain.insert(chain.end(), 63, 'x');
    }
    chain.push_back(0);
    chain.insert(chain.end(), {0xC0, static_cast<std::uint8_t>(start), 0, 12, 0, 1, 0, 0, 0, 0, 0, 0});
    MdnsRecords records;
    EXPECT_FALSE(ParseMdnsMessage(chain.data(), chain.size(), records)) << "a name past 255 bytes";
}

TEST(MdnsTest, EveryCutAndRandomMutationOfAnAnswerEndsWithAParseableResultOrNone)
{
    const Bytes good = Bench().bytes;
    // Does not ask whether the message was accepted, because a mutation may leave it valid, with
    // another port for instance. What must hold is that each resource it yields can be parsed.
    const auto check = [](const Bytes& bytes, const std::string& what) {
        // Heap copies of exactly the bytes, so a read past them is caught by the sanitizer.
        const std::vector<std::string> resources = ResourcesIn(bytes);
        for (const std::string& resource : resources) {
            EXPECT_TRUE(ParseResource(resource).ok) << what << ": " << resource;
        }
    };
    for (std::size_t length = 0; length < good.size(); ++length) {
        check(Bytes(good.begin(), good.begin() + static_cast<long>(length)), "cut at " + std::to_string(length));
    }
    // The fixed seed makes every run spoil the same bytes, so the round number in a failure is
    // enough to find the message again.
    std::mt19937 random(20261218);
    for (int round = 0; round < 20000; ++round) {
        Bytes spoiled = good;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) {
            // Two changes may hit the same byte, or write the value it already had, so a round can
            // leave the message as it was.
            spoiled[random() % spoiled.size()] = static_cast<std::uint8_t>(random());
        }
        check(spoiled, "round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace trelvik::instruments
