#pragma once
// SCPI over a transport: typed outcomes, numbers read in the C locale
// whatever the user's locale, the error queue and *IDN?.

#include <chrono>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "instruments/Transport.h"

namespace trelvik::instruments {

// The text without the spaces, tabs and line ends around it.
std::string_view TrimSpace(std::string_view text);

struct Value {
    double number = 0.0;
    std::string unit;  // as the instrument wrote it, or the profile's unit
};
// The instrument's own report from SYST:ERR?, e.g. -113,"Undefined header".
struct InstrumentError {
    int code = 0;
    std::string words;
};
struct NoAnswer {};
struct Malformed {
    std::string raw;
};
struct LinkLost {
    std::string why;
};
// 9.9E37: the instrument's "over range", never a reading; kept for an
// input above the instrument's range.
struct Overload {};
// Nothing to measure: the instrument's "no value" (9.91E37, SCPI's NaN, or
// -9.9E37, below range), or a power below the profile's floor. The
// transmitter is off, or the cable or attenuator is open.
struct NoCarrier {};
struct Refused {
    std::string why;
};
// Readings that kept moving beyond the profile's tolerance.
struct Unsettled {
    std::vector<double> readings;
};

using InstrumentOutcome =
    std::variant<Value, InstrumentError, NoAnswer, Malformed, LinkLost, Overload, NoCarrier, Refused, Unsettled>;

// One line for a person: "-113,\"Undefined header\"", "no answer", ...
std::string Describe(const InstrumentOutcome& outcome);

// NR1, NR2 or NR3 ("12", "-3.5", "+3.5210E+01"), optionally followed by a
// unit ("12.5 DBM", "1.2E3HZ"); nothing else around it.
struct ParsedNumber {
    bool ok = false;
    double number = 0.0;
    std::string unit;
};
ParsedNumber ParseNumber(std::string_view text);

// A number in the C locale whatever the process's locale (a decimal comma
// must never reach an instrument): `digits` after the point when fixed,
// significant digits otherwise.
std::string FormatNumber(double value, int digits, bool fixed);

// A measurement reply: Value, Overload for 9.9E37 (and above), NoCarrier for
// 9.91E37 (SCPI's "not a number") and -9.9E37 (below range), or Malformed.
// With `field` >= 0 the reading is that field (0 the first) of a reply of
// comma-separated fields, as many instruments give a status or a second
// channel beside it; Malformed when the reply has no such field.
InstrumentOutcome ParseReading(std::string_view reply, int field = -1);

// SYST:ERR?'s reply: code and words; ok false when it is no such pair.
struct ParsedError {
    bool ok = false;
    InstrumentError error;
};
ParsedError ParseErrorReply(std::string_view reply);

inline constexpr int kMaxErrorDrain = 32;

class ScpiPort {
public:
    explicit ScpiPort(Transport& transport) : transport_(transport) {}

    // A command without a reply.
    InstrumentOutcome Send(std::string_view command, std::chrono::milliseconds timeout);
    // A query: Value{0,""} with the raw text in `reply`, or the failure.
    InstrumentOutcome Query(std::string_view query, std::chrono::milliseconds timeout, std::string& reply);
    // Reads SYST:ERR? until 0,"No error", at most kMaxErrorDrain times. A
    // failure to read the queue ends the drain and comes back in `failure`.
    std::vector<InstrumentError> DrainErrors(std::chrono::milliseconds timeout, InstrumentOutcome* failure = nullptr);
    // *IDN?'s reply.
    InstrumentOutcome Identify(std::chrono::milliseconds timeout, std::string& idn);

    Transport& Link() { return transport_; }

private:
    Transport& transport_;
};

}  // namespace trelvik::instruments
