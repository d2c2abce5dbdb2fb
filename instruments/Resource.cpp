/*
 * Turns the text that names an instrument into a typed target: a TCP socket, VXI-11, USBTMC, a
 * serial line, a GPIB adapter or a VISA resource. ParseResource trims the text, settles the
 * /dev/usbtmc and @VISA forms first, then splits at "::" and lets the first field choose the
 * parser. The parsers return through Ok or Fail, giving either a filled target or a sentence for
 * the user. No device is opened here. The platform decides how serial ports are named, also for
 * GPIB adapters, and whether usbtmc nodes are accepted.
 */
#include "instruments/Resource.h"
#include "instruments/Scpi.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace trelvik::instruments {
namespace {

// Only ASCII letters change, whatever the locale. Callers compare keywords on this copy and take
// host, device and serial number from the original, so their case is kept.
std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return out;
}

// Empty fields are kept and the last piece is pushed even without a "::", so there is at least one
// element and callers can use front() and back() unchecked. "TCPIP::::INSTR" gives "TCPIP", "" and
// "INSTR", and the empty host is then refused.
std::vector<std::string_view> SplitFields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        std::size_t at = text.find("::");
        if (at == std::string_view::npos) {
            fields.push_back(text);
            return fields;
        }
        fields.push_back(text.substr(0, at));
        text.remove_prefix(at + 2);
    }
}

// "TCPIP", "TCPIP0", "tcpip1": the keyword with an optional board number.
bool IsKeyword(std::string_view field, std::string_view keyword) {
    std::string upper = Upper(field);
    // A field shorter than the keyword compares unequal and returns here, which keeps the iterator
    // below from moving past the end.
    if (upper.compare(0, keyword.size(), keyword) != 0) return false;
    return std::all_of(upper.begin() + static_cast<long>(keyword.size()), upper.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Takes decimal, or hexadecimal after 0x: "0x0957" gives 2391. The whole text must be digits, so
// "5025x", a sign or a bare "0x" is refused, as is a number that overflows or exceeds max. `out`
// is written only on success.
bool ParseUnsigned(std::string_view text, unsigned long max, unsigned long& out) {
    if (text.empty()) return false;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || value > max) return false;
    out = value;
    return true;
}

// Refuses what a bare host name cannot hold, such as the slashes of a URL or a user name before
// '@'. Whether the host exists is not checked.
bool HostIsPlain(std::string_view host) {
    return !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '@' || c == '/' || c == '\\';
    });
}

ResourceParse Fail(std::string error) {
    ResourceParse parse;
    parse.error = std::move(error);
    return parse;
}

// `text` is kept as given beside the target, so it still shows what the target has lost, such as
// an @VISA suffix.
ResourceParse Ok(ResourceTarget target, std::string_view text) {
    ResourceParse parse;
    parse.ok = true;
    parse.resource.target = std::move(target);
    parse.resource.text = std::string(text);
    return parse;
}

ResourceParse ParseTcpip(const std::vector<std::string_view>& f, std::string_view text) {
    std::string last = Upper(f.back());
    if (last == "SOCKET") {
        if (f.size() != 4)
            return Fail("a SOCKET resource names the host and the port, e.g. TCPIP::192.168.1.20::5025::SOCKET");
        if (!HostIsPlain(f[1])) return Fail("no usable host name in \"" + std::string(text) + "\"");
        unsigned long port = 0;
        // Zero passes the range check in ParseUnsigned, so it is refused separately; the upper
        // limit lets the port fit 16 bits without loss.
        if (!ParseUnsigned(f[2], 65535, port) || port == 0)
            return Fail("\"" + std::string(f[2]) + "\" is no TCP port (1-65535); SCPI sockets are usually 5025");
        return Ok(TcpSocketResource{std::string(f[1]), static_cast<std::uint16_t>(port)}, text);
    }
    if (last == "INSTR") {
        if (f.size() != 3 && f.size() != 4)
            return Fail("a VXI-11 resource is TCPIP::host::INSTR or TCPIP::host::inst0::INSTR");
        if (!HostIsPlain(f[1])) return Fail("no usable host name in \"" + std::string(text) + "\"");
        // HiSLIP (hislip0, or hislip0,4880 with its port) is a VISA's alone.
        if (f.size() == 4 && Upper(f[2]).compare(0, 6, "HISLIP") == 0) return Ok(VisaResource{std::string(text)}, text);
        // The three-field form names no device and keeps "inst0".
        Vxi11Resource vxi{std::string(f[1]), "inst0"};
        if (f.size() == 4) {
            if (f[2].empty()) return Fail("the VXI-11 device name is empty in \"" + std::string(text) + "\"");
            vxi.device = std::string(f[2]);
        }
        return Ok(vxi, text);
    }
    return Fail("a TCPIP resource ends in ::SOCKET (raw SCPI, e.g. TCPIP::host::5025::SOCKET) or ::INSTR (VXI-11)");
}

ResourceParse ParseUsb(const std::vector<std::string_view>& f, std::string_view text) {
    if (Upper(f.back()) != "INSTR" || (f.size() != 4 && f.size() != 5))
        return Fail("a USB instrument is USB::0x0957::0x1796::SERIAL::INSTR (vendor, product, serial number), or its "
                    "/dev/usbtmcN node");
    unsigned long vid = 0;
    unsigned long pid = 0;
    if (!ParseUnsigned(f[1], 0xffff, vid) || !ParseUnsigned(f[2], 0xffff, pid))
        return Fail("the USB vendor and product ids in \"" + std::string(text) +
                    "\" are not numbers up to 0xFFFF");
    UsbtmcResource usb;
    usb.vendorId = static_cast<std::uint16_t>(vid);
    usb.productId = static_cast<std::uint16_t>(pid);
    // With four fields f[3] is the closing INSTR, so the serial number is left unset.
    if (f.size() == 5) usb.serialNumber = std::string(f[3]);
    return Ok(usb, text);
}

// The body of an ASRL resource: "/dev/ttyUSB0" or "3" (board number).
bool ParseSerialBody(std::string_view body, Platform platform, SerialResource& out, std::string& error) {
    if (body.empty()) {
        error = platform == Platform::Windows ? "name the COM port, e.g. ASRL3::INSTR for COM3"
                                              : "name the serial device, e.g. ASRL/dev/ttyUSB0::INSTR";
        return false;
    }
    bool numeric = std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (platform == Platform::Windows) {
        unsigned long number = 0;
        // The digits-only test keeps out hexadecimal, which ParseUnsigned alone would accept.
        // Rebuilding the name from the number drops leading zeros, so "03" becomes COM3.
        if (numeric && ParseUnsigned(body, 255, number) && number >= 1) {
            out.port = "COM" + std::to_string(number);
            return true;
        }
        std::string upper = Upper(body);
        if (upper.size() > 3 && upper.compare(0, 3, "COM") == 0 &&
            ParseUnsigned(std::string_view(upper).substr(3), 255, number) && number >= 1) {
            out.port = "COM" + std::to_string(number);
            return true;
        }
        error = "on Windows a serial instrument is ASRLn::INSTR for COMn, e.g. ASRL3::INSTR";
        return false;
    }
    if (body.front() == '/') {
        out.port = std::string(body);
        return true;
    }
    error = numeric ? "on Linux name the serial device itself, e.g. ASRL/dev/ttyUSB0::INSTR or ASRL/dev/ttyS0::INSTR"
                    : "the serial device must be a path, e.g. ASRL/dev/ttyUSB0::INSTR";
    return false;
}

ResourceParse ParseSerial(std::string_view whole, std::string_view text, Platform platform) {
    // "ASRL" + body + optional "::INSTR"; the body may hold no "::".
    std::string_view rest = whole.substr(4);
    // The device path follows the keyword directly, so the first "::" can only start the suffix.
    // Without one, substr(0, npos) takes the whole rest as the body: "ASRL/dev/ttyUSB0" gives
    // "/dev/ttyUSB0".
    std::size_t at = rest.find("::");
    std::string_view body = rest.substr(0, at);
    if (at != std::string_view::npos && Upper(rest.substr(at + 2)) != "INSTR")
        return Fail("a serial resource ends in ::INSTR, e.g. ASRL/dev/ttyUSB0::INSTR");
    SerialResource serial;
    std::string error;
    if (!ParseSerialBody(body, platform, serial, error)) return Fail(error);
    return Ok(serial, text);
}

ResourceParse ParseGpib(std::string_view whole, std::string_view text, Platform platform) {
    // The part before '@' is split alone, because the adapter after it may hold its own "::INSTR"
    // and would upset the field count.
    std::size_t at = whole.find('@');
    std::string_view gpib = whole.substr(0, at);
    auto fields = SplitFields(gpib);
    // A secondary address goes to VISA only when no adapter is named; with an '@', the same four
    // fields reach the refusal below.
    if (fields.size() == 4 && at == std::string_view::npos && Upper(fields[3]) == "INSTR") {
        unsigned long primary = 0;
        unsigned long secondary = 0;
        if (!ParseUnsigned(fields[1], 30, primary) || !ParseUnsigned(fields[2], 126, secondary))
            return Fail("\"" + std::string(text) + "\" names no GPIB address (primary 0-30, secondary 96-126)");
        return Ok(VisaResource{std::string(text)}, text);
    }
    if (fields.size() == 4)
        return Fail("secondary GPIB addresses are not supported through a \"++\" adapter; use GPIB::12::INSTR@...");
    if (fields.size() != 3 || Upper(fields[2]) != "INSTR")
        return Fail("a GPIB instrument is GPIB::<address>::INSTR@<adapter's serial port>, e.g. "
                    "GPIB::12::INSTR@ASRL/dev/ttyUSB0");
    unsigned long address = 0;
    if (!ParseUnsigned(fields[1], 30, address))
        return Fail("\"" + std::string(fields[1]) + "\" is no GPIB primary address (0-30)");
    // Without an adapter, the GPIB card is reached through an installed VISA.
    if (at == std::string_view::npos) return Ok(VisaResource{std::string(text)}, text);
    std::string_view adapter = whole.substr(at + 1);
    if (!IsKeyword(adapter.substr(0, 4), "ASRL"))
        return Fail("the \"++\" adapter after '@' is a serial resource, e.g. @ASRL/dev/ttyUSB0 or @ASRL3::INSTR");
    // The adapter follows the same rules as a serial instrument, and success means the target is a
    // SerialResource, which the std::get below relies on. "GPIB::12::INSTR@ASRL/dev/ttyUSB0" gives
    // address 12 on /dev/ttyUSB0.
    ResourceParse serial = ParseSerial(adapter, adapter, platform);
    if (!serial.ok) return Fail("the adapter: " + serial.error);
    GpibAdapterResource resource;
    resource.adapter = std::get<SerialResource>(serial.resource.target);
    resource.address = static_cast<int>(address);
    return Ok(resource, text);
}

}  // namespace

ResourceParse ParseResource(std::string_view raw, Platform platform) {
    std::string_view text = TrimSpace(raw);
    if (text.empty()) return Fail("no instrument resource given, e.g. TCPIP::192.168.1.20::5025::SOCKET");
    // Checked before the split, as a device path has no keyword or "::" fields. The match is
    // case-sensitive, like the path itself.
    if (text.substr(0, 11) == "/dev/usbtmc") {
        if (platform != Platform::Linux)
            return Fail("/dev/usbtmcN nodes exist on Linux only; on Windows use a LAN resource "
                        "(TCPIP::host::5025::SOCKET)");
        UsbtmcResource usb;
        usb.devicePath = std::string(text);
        return Ok(usb, text);
    }
    // "...@VISA": the user sends the resource through the installed VISA.
    if (text.size() >= 5 && Upper(text.substr(text.size() - 5)) == "@VISA") {
        std::string_view name = TrimSpace(text.substr(0, text.size() - 5));
        // A second '@' is refused, so an adapter resource cannot also be sent through VISA.
        if (name.empty() || name.find('@') != std::string_view::npos)
            return Fail("name the VISA resource before \"@VISA\", e.g. USB0::0x0957::0x1796::MY123::INSTR@VISA");
        // The target gets the name without its suffix, since "@VISA" is a marker of this parser
        // and no part of a VISA name.
        return Ok(VisaResource{std::string(name)}, text);
    }
    auto fields = SplitFields(text);
    std::string_view head = fields.front();
    if (IsKeyword(head, "TCPIP")) return ParseTcpip(fields, text);
    if (IsKeyword(head, "USB")) return ParseUsb(fields, text);
    // Only the first four characters are compared, because the port follows the keyword without
    // "::": the head "ASRL/dev/ttyUSB0" as a whole would fail the digits test in IsKeyword.
    if (IsKeyword(head.substr(0, std::min<std::size_t>(head.size(), 4)), "ASRL")) {
        if (text.find('@') != std::string_view::npos)
            return Fail("a \"++\" GPIB adapter is named after the instrument: GPIB::12::INSTR@ASRL/dev/ttyUSB0");
        return ParseSerial(text, text, platform);
    }
    if (IsKeyword(head, "GPIB")) return ParseGpib(text, text, platform);
    return Fail("\"" + std::string(text) +
                "\" is no instrument resource; write TCPIP::host::5025::SOCKET, TCPIP::host::INSTR, "
                "USB::vid::pid::serial::INSTR, ASRL/dev/ttyUSB0::INSTR, GPIB::12::INSTR@ASRL/dev/ttyUSB0, or any "
                "resource an installed VISA opens followed by @VISA");
}

}  // namespace trelvik::instruments
