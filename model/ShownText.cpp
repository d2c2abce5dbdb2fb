/*
 * Copies text while replacing what a terminal could act on by printable escapes. ShownText walks
 * the bytes once: ASCII is decided on the byte itself, and anything from 0x80 up goes to
 * Utf8Sequence, whose length says how far to move on and whose code point tells C1 controls from
 * text. Hex writes the numeric escapes.
 */
#include "model/ShownText.h"

#include <cstdint>

namespace trelvik {
namespace {

void Hex(std::string& out, const char* prefix, unsigned value, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    out += prefix;
    // Highest digit first, leading zeros kept: 0x9b in 4 digits gives 009b.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xf];
}

// The length of the valid UTF-8 sequence at `at` (0 when it is not one) and
// its code point.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::uint32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    std::size_t length = first >= 0xf0 && first <= 0xf4 ? 4 : first >= 0xe0 ? 3 : first >= 0xc2 && first < 0xe0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    code = first & (length == 2 ? 0x1f : length == 3 ? 0x0f : 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        // Each continuation byte adds 6 bits: for c2 9b, 0x02 << 6 | 0x1b gives 0x9b.
        code = (code << 6) | (byte(at + i) & 0x3f);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses a code point spelled longer than needed (e0 80 80 gives 0, below 0x800), surrogates,
    // and values past the Unicode range.
    if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

}  // namespace

std::string ShownText(std::string_view text, LineBreaks breaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (c == '\t' || (c >= 0x20 && c != 0x7f)) {
                out += static_cast<char>(c);
            } else if (breaks == LineBreaks::Kept && (c == '\n' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n'))) {
                out += static_cast<char>(c);
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\r') {
                out += "\\r";
            } else {
                Hex(out, "\\x", c, 2);
            }
            ++at;
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t length = Utf8Sequence(text, at, code);
        if (length == 0) {
            Hex(out, "\\x", c, 2);
            // Moves on by one byte only, so what follows a refused byte is still judged by itself:
            // e2 41 comes out as \xe2A.
            ++at;
        } else {
            if (code >= 0x80 && code <= 0x9f) Hex(out, "\\u", code, 4);
            else out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

}  // namespace trelvik
