/*
 * Keeps the bench description as lines of a key, a blank and a value. Loading starts from a
 * default description and overwrites a field for each line it understands, while saving writes the
 * same keys and leaves out what is still at its default. Both build the role keys from
 * BenchRoleKey, and path losses go through ParsePathLoss and FormatPathLoss, which ignore the
 * locale, so a file written on one desktop reads the same on another.
 */
#include "storage/BenchDescription.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "storage/BackupStore.h"

namespace fs = std::filesystem;

namespace trelvik {

namespace {

// In bytes; a longer file fails to read, and loading then gives the default description.
constexpr std::size_t kMaxBenchFileSize = 8192;

// Resources and profile ids never hold a line break, which would let a value
// write a line of its own.
std::string OneLine(const std::string& value)
{
    // Replaced one for one: "a\nmode production" stays a single value, "a mode production".
    std::string line;
    for (char c : value) line += (c == '\n' || c == '\r') ? ' ' : c;
    return line;
}

// The result points into the caller's text, which must outlive it. A carriage return is dropped at
// the end only, which takes care of files with CRLF line ends.
std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string_view BenchRoleName(BenchRole role)
{
    switch (role) {
    case BenchRole::PowerMeter: return "Power meter";
    case BenchRole::FrequencyCounter: return "Frequency counter";
    case BenchRole::TestSet: return "Test set";
    }
    // Reached only by a value outside the enumerators; the switch has no default label, so a
    // compiler can warn about a role left out.
    return "Instrument";
}

// These words are part of the file format: after a change, lines saved under the old key would be
// skipped on loading.
std::string_view BenchRoleKey(BenchRole role)
{
    switch (role) {
    case BenchRole::PowerMeter: return "power-meter";
    case BenchRole::FrequencyCounter: return "frequency-counter";
    case BenchRole::TestSet: return "test-set";
    }
    return "instrument";
}

bool BenchDescription::Empty() const
{
    // The resource alone decides; a role with just a profile or a loss still counts as empty.
    for (const BenchInstrument& instrument : roles) {
        if (instrument.OnBench()) return false;
    }
    return true;
}

fs::path BenchFile()
{
    return ConfigDirectory() / "bench";
}

std::optional<double> ParsePathLoss(std::string_view text)
{
    text = TrimBlanks(text);
    if (text.empty()) return 0.0;
    // std::from_chars takes a minus sign but no plus, so "+3" needs this step.
    if (text.front() == '+') text.remove_prefix(1);
    double db = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), db, std::chars_format::fixed);
    // The whole text must be used up: "20,5" stops at the comma and "1e3" at the e, so both are
    // refused. The finite test is needed because "inf" and "nan" parse as numbers.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(db) || db < 0.0) return std::nullopt;
    return db == 0.0 ? 0.0 : db;  // no "-0"
}

std::string FormatPathLoss(double db)
{
    char text[64];
    // Without a precision this gives the shortest digits that read back as the same double, so
    // saving and loading again does not shift the loss.
    const auto [end, ec] = std::to_chars(text, text + sizeof text, db, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(text, end);
}

std::optional<std::string> ParseCalendarDate(std::string_view text)
{
    text = TrimBlanks(text);
    // The fixed length insists on leading zeros: "2027-3-31" has nine characters and is refused.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int parts[3] = {};
    const std::size_t from[3] = {0, 5, 8};
    const std::size_t length[3] = {4, 2, 2};
    for (int i = 0; i < 3; ++i) {
        const char* first = text.data() + from[i];
        // A minus sign would parse here, as in "-1" for a month; the range checks below refuse it.
        const auto [end, ec] = std::from_chars(first, first + length[i], parts[i]);
        if (ec != std::errc() || end != first + length[i]) return std::nullopt;
    }
    const int year = parts[0], month = parts[1], day = parts[2];
    if (year < 1970 || month < 1 || month > 12 || day < 1) return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month was checked above, so the index stays within the table. February gains a day in
    // leap years: 2028-02-29 passes, 2100-02-29 does not.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    return std::string(text);
}

BenchDescription LoadBenchDescription(const fs::path& file)
{
    BenchDescription bench;
    std::error_code error;
    const auto text = ReadSmallFile(file, kMaxBenchFileSize, error);
    // The error is dropped on purpose of the interface: callers get defaults and cannot tell a
    // missing file from an unreadable one.
    if (!text) return bench;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const std::string_view trimmed = TrimBlanks(line);
        const std::size_t space = trimmed.find_first_of(" \t");
        const std::string_view key = trimmed.substr(0, space);
        // A key with nothing after it has an empty value, which clears a text field and sets a
        // loss to 0.
        const std::string_view value = space == std::string_view::npos ? "" : TrimBlanks(trimmed.substr(space));
        if (key == "mode") {
            if (value == "production") bench.mode = BenchMode::Production;
            else if (value == "service") bench.mode = BenchMode::Service;
            continue;
        }
        if (key == "station") {
            bench.station = value;
            continue;
        }
        if (key == "records.server") {
            bench.recordsServer = value;
            continue;
        }
        for (BenchRole role : kBenchRoles) {
            // The dot belongs to the prefix, so "power-meter.resource" leaves "resource" as the
            // field.
            const std::string prefix = std::string(BenchRoleKey(role)) + ".";
            if (key.substr(0, prefix.size()) != prefix) continue;
            const std::string_view field = key.substr(prefix.size());
            BenchInstrument& instrument = bench[role];
            if (field == "resource") {
                instrument.resource = value;
            } else if (field == "profile") {
                instrument.profileId = value;
            } else if (field == "loss-db") {
                // An unusable loss keeps what the instrument had, either the default or the value
                // of an earlier line; among valid repeated lines the last wins.
                if (const auto db = ParsePathLoss(value)) instrument.pathLossDb = *db;
            } else if (field == "calibration-due") {
                if (const auto date = ParseCalendarDate(value)) bench.calibrationDue[static_cast<std::size_t>(role)] = *date;
            }
        }
    }
    return bench;
}

bool SaveBenchDescription(const fs::path& file, const BenchDescription& bench, std::error_code& error)
{
    error.clear();
    // A bare file name has no parent, and there is no folder to create.
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), error);
        if (error) return false;
    }
    std::string text;
    // Service is the default on loading, so it needs no line.
    if (bench.mode == BenchMode::Production) text += "mode production\n";
    if (!bench.station.empty()) text += "station " + OneLine(bench.station) + "\n";
    if (!bench.recordsServer.empty()) text += "records.server " + OneLine(bench.recordsServer) + "\n";
    for (BenchRole role : kBenchRoles) {
        const BenchInstrument& instrument = bench[role];
        const std::string& due = bench.CalibrationDue(role);
        // One set value is enough to write the role, so the profile, loss and date survive while
        // its instrument is off the bench.
        if (!instrument.OnBench() && instrument.profileId.empty() && instrument.pathLossDb == 0.0 && due.empty()) {
            continue;
        }
        const std::string key(BenchRoleKey(role));
        text += key + ".resource " + OneLine(instrument.resource) + "\n";
        text += key + ".profile " + OneLine(instrument.profileId) + "\n";
        text += key + ".loss-db " + FormatPathLoss(instrument.pathLossDb) + "\n";
        if (!due.empty()) text += key + ".calibration-due " + due + "\n";
    }
    return ReplaceFile(file, text, error);
}

}  // namespace trelvik
