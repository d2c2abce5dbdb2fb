/*
 * Turns an instrument's text replies into typed outcomes and runs the exchanges that fetch them.
 * ScpiPort::Query is the centre: it writes a query, reads one reply under a single deadline and
 * maps each link failure to its own outcome; Identify and DrainErrors are built on it.
 * ParseReading takes a raw reply, cuts out a field, lets ParseNumber split number from unit and
 * then sorts out the special huge values. Success is the Value alternative throughout, even where
 * there is no number to give. The parsers keep no state; order matters on the transport, where old
 * input is dropped before a new query goes out.
 */
#include "instruments/Scpi.h"

#include <charconv>
#include <cmath>

namespace trelvik::instruments {
namespace {

// Joins the lambdas given to std::visit into one object with a call operator per outcome type. An
// alternative without a lambda does not compile, so a new InstrumentOutcome type must get its
// words in Describe.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;


// Plain ASCII ranges depend on no locale and are defined for negative chars, where std::isdigit
// and std::isalpha are not.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Over range is reported as 9.9E37, "no value" as 9.91E37 (SCPI's NaN) and
// below range as -9.9E37; anything this large is one of them.
constexpr double kOverloadThreshold = 9.0e37;
// A band instead of ==, so rounding in the reply does no harm; 9.9E37 lies below it and stays an
// overload.
bool IsScpiNotANumber(double number) { return number > 9.905e37 && number < 9.915e37; }

}  // namespace

// std::visit needs one return type from all the lambdas, which is why the fixed phrases are
// wrapped in std::string.
std::string Describe(const InstrumentOutcome& outcome) {
    return std::visit(Overloaded{
                          [](const Value& v) {
                              // Six significant digits: 12.3456789 with the unit dBm reads
                              // "12.3457 dBm".
                              return FormatNumber(v.number, 6, false) + (v.unit.empty() ? "" : " " + v.unit);
                          },
                          [](const InstrumentError& e) {
                              return "the instrument reports " + std::to_string(e.code) + ",\"" + e.words + "\"";
                          },
                          [](const NoAnswer&) { return std::string("no answer from the instrument"); },
                          [](const Malformed& m) { return "the instrument's answer makes no sense: \"" + m.raw + "\""; },
                          [](const LinkLost& l) { return "the link to the instrument was lost: " + l.why; },
                          [](const Overload&) { return std::string("the instrument reports overload (no valid reading)"); },
                          [](const NoCarrier&) { return std::string("no carrier (nothing above the instrument's floor)"); },
                          [](const Refused& r) { return r.why; },
                          [](const Unsettled& u) {
                              return "the reading did not settle in " + std::to_string(u.readings.size()) + " reads";
                          },
                      },
                      outcome);
}

std::string FormatNumber(double value, int digits, bool fixed) {
    char text[64];
    // 3.14159 with 2 digits gives "3.14" when fixed and "3.1" otherwise.
    auto [end, ec] = std::to_chars(text, text + sizeof text, value,
                                   fixed ? std::chars_format::fixed : std::chars_format::general, digits);
    // Conversion fails when the text does not fit the buffer, as 1e70 in fixed form would not.
    if (ec != std::errc()) return "nan";
    return std::string(text, end);
}

// Finds the end of the number by hand, converts exactly that stretch and takes the rest as the
// unit: "1.2E3HZ" splits into "1.2E3", which is 1200, and "HZ". Each early return leaves ok false.
ParsedNumber ParseNumber(std::string_view raw) {
    ParsedNumber parsed;
    std::string_view text = TrimSpace(raw);
    // The number's own extent: sign, digits, point, exponent.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    // Digits on both sides of the point count together, so ".5" and "5." pass while "." and "-" do
    // not.
    if (digits == 0) return parsed;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // The place of the E is kept so the scan can step back to it: "5EV" is 5 with the unit
        // "EV".
        std::size_t mark = i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < text.size() && IsDigit(text[i])) ++i, ++expDigits;
        if (expDigits == 0) i = mark;  // "E" starts the unit, not an exponent ("dBm" never does, but be exact)
    }
    std::string_view number = text.substr(0, i);
    // std::from_chars takes a leading minus but not a plus.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    double value = 0.0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // A number beyond double's range, such as 1E999, is rejected here.
    if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(value)) return parsed;
    std::string_view unit = TrimSpace(text.substr(i));
    // A stray comma or a second number fails the whole text, so "1,5" is never read as 1.
    for (char c : unit)
        if (!IsLetter(c) && c != '/' && c != '%') return parsed;
    parsed.ok = true;
    parsed.number = value;
    parsed.unit = std::string(unit);
    return parsed;
}

InstrumentOutcome ParseReading(std::string_view reply, int field) {
    std::string_view text = reply;
    // Drops one field and its comma per turn: field 1 of "0,-12.5,1" leaves "-12.5,1", which the
    // cut below shortens to "-12.5". With the default of -1 neither step runs, and a reply with
    // commas is malformed.
    for (int skipped = 0; skipped < field; ++skipped) {
        const std::size_t comma = text.find(',');
        if (comma == std::string_view::npos) return Malformed{std::string(TrimSpace(reply))};
        text.remove_prefix(comma + 1);
    }
    if (field >= 0) text = text.substr(0, text.find(','));
    ParsedNumber parsed = ParseNumber(text);
    if (!parsed.ok) return Malformed{std::string(TrimSpace(reply))};
    if (std::fabs(parsed.number) >= kOverloadThreshold) {
        // The sign is tested first, so a huge negative number means no carrier whatever its exact
        // value.
        if (parsed.number < 0.0 || IsScpiNotANumber(parsed.number)) return NoCarrier{};
        return Overload{};
    }
    return Value{parsed.number, parsed.unit};
}

// Splits at the first comma, so commas within the words survive: -113,"Undefined header" gives
// -113 and the words without their quotes.
ParsedError ParseErrorReply(std::string_view raw) {
    ParsedError parsed;
    std::string_view text = TrimSpace(raw);
    std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return parsed;
    std::string_view code = TrimSpace(text.substr(0, comma));
    if (!code.empty() && code.front() == '+') code.remove_prefix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
    if (ec != std::errc() || end != code.data() + code.size()) return parsed;
    std::string_view words = TrimSpace(text.substr(comma + 1));
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (words.size() >= 2 && words.front() == '"' && words.back() == '"') words = words.substr(1, words.size() - 2);
    parsed.ok = true;
    parsed.error = InstrumentError{value, std::string(words)};
    return parsed;
}

// A Value here means that the transport took the command, not that the instrument accepted it;
// DrainErrors tells that.
InstrumentOutcome ScpiPort::Send(std::string_view command, std::chrono::milliseconds timeout) {
    WriteResult written = transport_.Write(command, Clock::now() + timeout);
    if (!written.ok) return LinkLost{written.why};
    return Value{};
}

// Write and read share the one deadline, so a slow write leaves less time for the answer. `reply`
// is changed just on success.
InstrumentOutcome ScpiPort::Query(std::string_view query, std::chrono::milliseconds timeout, std::string& reply) {
    Clock::time_point deadline = Clock::now() + timeout;
    transport_.DiscardInput();
    WriteResult written = transport_.Write(query, deadline);
    if (!written.ok) return LinkLost{written.why};
    ReadResult read = transport_.Read(deadline);
    switch (read.status) {
    case ReadStatus::Message:
        reply = std::move(read.text);
        return Value{};
    case ReadStatus::TimedOut:
        // A late reply must not be taken for the next query's.
        transport_.Clear();
        return NoAnswer{};
    case ReadStatus::TooLong:
        transport_.Clear();
        return Malformed{read.text.substr(0, 80) + "..."};
    case ReadStatus::LinkLost:
        return LinkLost{read.why};
    }
    return NoAnswer{};
}

// Each SYST:ERR? takes the oldest entry off the instrument's queue, so the result is in order of
// occurrence. Errors read before a failure are still returned, and `failure` is left untouched
// when nothing fails.
std::vector<InstrumentError> ScpiPort::DrainErrors(std::chrono::milliseconds timeout, InstrumentOutcome* failure) {
    std::vector<InstrumentError> errors;
    for (int i = 0; i < kMaxErrorDrain; ++i) {
        std::string reply;
        InstrumentOutcome outcome = Query("SYST:ERR?", timeout, reply);
        if (!std::holds_alternative<Value>(outcome)) {
            if (failure) *failure = outcome;
            return errors;
        }
        ParsedError parsed = ParseErrorReply(reply);
        if (!parsed.ok) {
            if (failure) *failure = Malformed{reply};
            return errors;
        }
        if (parsed.error.code == 0) return errors;
        errors.push_back(parsed.error);
    }
    // Reached after kMaxErrorDrain errors in a row; the instrument may hold more, and `failure`
    // does not say so.
    return errors;
}

InstrumentOutcome ScpiPort::Identify(std::chrono::milliseconds timeout, std::string& idn) {
    std::string reply;
    InstrumentOutcome outcome = Query("*IDN?", timeout, reply);
    if (!std::holds_alternative<Value>(outcome)) return outcome;
    std::string_view trimmed = TrimSpace(reply);
    // A reply of nothing but white space identifies no instrument; `idn` keeps its old content.
    if (trimmed.empty()) return Malformed{reply};
    idn = std::string(trimmed);
    return Value{};
}

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

}  // namespace trelvik::instruments
