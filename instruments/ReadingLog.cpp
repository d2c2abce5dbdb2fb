/*
 * Turns one reading into one CSV line, for callers that write CsvHeader once and then a CsvRow per
 * reading. CsvRow draws on the other helpers for the timestamp, the numbers and the quoting, and
 * works out watts from dBm itself. StatusWords supplies the text a caller puts in a measurement's
 * status before the row is built. Nothing here holds state or opens a file.
 */
#include "instruments/ReadingLog.h"

#include <cmath>
#include <cstdio>
#include <type_traits>
#include <variant>

#include "model/ShownText.h"

namespace trelvik::instruments {

namespace {

constexpr const char* kLineEnd = "\r\n";

// A missing, infinite or NaN value becomes an empty field, so the column stays in place and no
// "nan" or "inf" reaches the log.
std::string Number(const std::optional<double>& value, int digits)
{
    if (!value || !std::isfinite(*value)) return "";
    return FormatNumber(*value, digits, true);
}

}  // namespace

std::string CsvHeader()
{
    return std::string("time,elapsed_s,power_dbm,power_w,power_status,frequency_hz,frequency_error_hz,"
                       "frequency_status") +
           kLineEnd;
}

std::string CsvField(std::string_view text)
{
    // Escaping comes before the quoting test, so the test sees the text as it will be written. The
    // status error -113,"Undefined header" holds a comma and quotes, and comes out as "error
    // -113,""Undefined header""".
    std::string shown = ShownText(text, LineBreaks::Escaped);
    const bool quote = shown.find_first_of(",\"\r\n") != std::string::npos ||
                       (!shown.empty() && (shown.front() == ' ' || shown.back() == ' '));
    if (!quote) return shown;
    std::string quoted = "\"";
    for (const char c : shown) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string IsoUtcMilliseconds(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // floor rounds towards the past even before 1970, where truncation would round up and could
    // leave a negative time of day. A time ending in 08.1239 s is written as 08.123.
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string StatusWords(const InstrumentOutcome& outcome)
{
    return std::visit(
        [](const auto& o) -> std::string {
            using T = std::decay_t<decltype(o)>;
            // The branches are chosen at compile time by the alternative's type. The last else
            // takes whatever is not named above it, so a new alternative would silently get its
            // words unless it is given a branch.
            if constexpr (std::is_same_v<T, Value>) return "ok";
            else if constexpr (std::is_same_v<T, InstrumentError>) {
                return "error " + std::to_string(o.code) + ",\"" + o.words + "\"";
            } else if constexpr (std::is_same_v<T, NoAnswer>) return "no answer";
            else if constexpr (std::is_same_v<T, Malformed>) return "answer makes no sense";
            else if constexpr (std::is_same_v<T, LinkLost>) return "link lost";
            else if constexpr (std::is_same_v<T, Overload>) return "overload";
            else if constexpr (std::is_same_v<T, NoCarrier>) return "no carrier";
            else if constexpr (std::is_same_v<T, Refused>) return "refused: " + o.why;
            else return "reading did not settle";
        },
        outcome);
}

std::string CsvRow(const LoggedReading& reading)
{
    // dBm counts from a milliwatt, and the 30 moves it to watts: 34.02 dBm gives 10^0.402, about
    // 2.523 W.
    const std::optional<double> watts =
        reading.power.value ? std::optional(std::pow(10.0, (*reading.power.value - 30.0) / 10.0)) : std::nullopt;
    // Watts to four significant digits at any power: fixed digits after the
    // point would say 0.000 for a milliwatt.
    std::string wattsText;
    // A finite dBm value can still overflow in pow, so the result is checked again.
    if (watts && std::isfinite(*watts)) wattsText = FormatNumber(*watts, 4, false);
    return CsvField(IsoUtcMilliseconds(reading.time)) + "," + FormatNumber(reading.elapsedSeconds, 3, true) + "," +
           Number(reading.power.value, 2) + "," + wattsText + "," + CsvField(reading.power.status) + "," +
           Number(reading.frequency.value, 1) + "," + Number(reading.frequencyErrorHz, 1) + "," +
           CsvField(reading.frequency.status) + kLineEnd;
}

}  // namespace trelvik::instruments
