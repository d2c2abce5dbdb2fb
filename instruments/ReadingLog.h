#pragma once
// Readings logged over time as CSV (RFC 4180), one format for every front
// end: `trelvik-cli measure --count/--duration` and the window's live
// reading (Tools > Log live reading to CSV). A header line, then one row per
// reading:
//
//   time,elapsed_s,power_dbm,power_w,power_status,frequency_hz,frequency_error_hz,frequency_status
//   2026-12-18T10:08:08.123Z,0.000,34.02,2.523,ok,,,
//
// time is UTC in ISO 8601 with milliseconds; elapsed_s the seconds since the
// log began; numbers in the C locale whatever the user's; a measurement the
// row does not carry is left empty, status included. A status is "ok" for a
// reading, else the words of what the instrument gave instead ("no carrier",
// "overload", "no answer", ...), so such a reading is a row, never dropped.
// Lines end in CRLF, as RFC 4180 has them.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "instruments/Scpi.h"

namespace trelvik::instruments {

struct LoggedMeasurement {
    std::optional<double> value;  // dBm for power, Hz for frequency
    std::string status;           // "ok" with a value, else what came instead; "" not measured
};

struct LoggedReading {
    std::chrono::system_clock::time_point time;
    double elapsedSeconds = 0.0;
    LoggedMeasurement power;               // dBm
    LoggedMeasurement frequency;  // Hz; its status covers the error too
    std::optional<double> frequencyErrorHz;  // from the carrier the radio was set to, when known
};

// The header line, with its line end.
std::string CsvHeader();
// One reading's row, with its line end.
std::string CsvRow(const LoggedReading& reading);
// One field as RFC 4180 wants it: control characters escaped (ShownText),
// then quoted, its quotes doubled, when it holds a comma, a quote or a
// space at either end.
std::string CsvField(std::string_view text);
// "2026-12-18T10:08:08.123Z".
std::string IsoUtcMilliseconds(std::chrono::system_clock::time_point time);
// The status column's words for an outcome: "ok" for a Value.
std::string StatusWords(const InstrumentOutcome& outcome);

}  // namespace trelvik::instruments
