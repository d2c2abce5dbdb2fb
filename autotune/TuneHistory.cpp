#include "autotune/TuneHistory.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace trelvik::autotune {
namespace {

using Json = nlohmann::json;

double Amplitude(double dBm) { return std::pow(10.0, dBm / 20.0); }

// A report larger than this is none the tool wrote (a few settings' readings).
constexpr std::uintmax_t kLargestReport = 4u << 20;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

bool Near(double a, double b) { return std::abs(a - b) <= 1e-6 * std::max({1.0, std::abs(a), std::abs(b)}); }

std::vector<PowerReading> Live(const std::vector<PowerReading>& readings)
{
    std::vector<PowerReading> live;
    for (const PowerReading& r : readings) {
        if (!r.dark && std::isfinite(r.dBm)) live.push_back(r);
    }
    return live;
}

// One unit's curve near `dBm`: the two live readings of distinct codes
// closest to it, as a line on the amplitude. None without two.
struct Line {
    double code = 0.0;
    double amplitude = 0.0;
    double slope = 0.0;  // amplitude per code
    double At(double c) const { return amplitude + slope * (c - code); }
    double CodeFor(double a) const { return code + (a - amplitude) / slope; }
};

std::optional<Line> LineNear(const std::vector<PowerReading>& readings, double dBm)
{
    std::vector<PowerReading> live = Live(readings);
    std::stable_sort(live.begin(), live.end(), [dBm](const PowerReading& a, const PowerReading& b) {
        return std::abs(a.dBm - dBm) < std::abs(b.dBm - dBm);
    });
    for (std::size_t i = 1; i < live.size(); ++i) {
        if (live[i].code == live[0].code) continue;
        const double slope = (Amplitude(live[0].dBm) - Amplitude(live[i].dBm)) / (live[0].code - live[i].code);
        if (slope <= 0.0) return std::nullopt;
        return Line{static_cast<double>(live[0].code), Amplitude(live[0].dBm), slope};
    }
    return std::nullopt;
}

// A field of an object; null for a missing one or a value that is no object.
const Json& At(const Json& object, const char* key)
{
    static const Json kNone;
    if (!object.is_object()) return kNone;
    const auto it = object.find(key);
    return it == object.end() ? kNone : *it;
}

std::string Text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// A code is a byte.
std::optional<int> Code(const Json& value)
{
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 255) return static_cast<int>(value.get<std::uint64_t>());
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 255) {
        return static_cast<int>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::string WattsText(double dBm)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::pow(10.0, dBm / 10.0) / 1000.0);
    return text;
}

// The settings of one report (a file's, or a record's) made with a profile
// of `profile`'s name, with the same target and test frequency, into
// `memory`. False when it holds none.
bool AddReport(const Json& report, const TuningProfile& profile, MemoryHistory& memory)
{
    if (report.is_discarded() || Text(At(report, "report")) != "trelvik auto-tune") return false;
    if (Text(At(At(report, "profile"), "name")) != profile.name || !At(report, "settings").is_array()) return false;
    bool any = false;
    for (const Json& s : At(report, "settings")) {
        const std::string name = Text(At(s, "setting"));
        if (name.size() < 6 || name[0] != 'F' || name[1] < '1' || name[1] > '5' || name[2] != '-') continue;
        const int band = name[1] - '1';
        const int level = name.substr(3) == "high" ? 1 : name.substr(3) == "low" ? 0 : -1;
        const Json& targetW = At(s, "target_w");
        const Json& testMhz = At(s, "test_mhz");
        if (level < 0 || !targetW.is_number() || !testMhz.is_number() || !At(s, "readings").is_array()) continue;
        const BandTarget& target = profile.bands[static_cast<std::size_t>(band)];
        if (!Near(targetW.get<double>(), target.targetW[static_cast<std::size_t>(level)]) ||
            !Near(testMhz.get<double>(), target.testMhz)) {
            continue;
        }
        PastSetting past;
        const std::string end = Text(At(s, "end"));
        if (end == SettingEndName(SettingEnd::InTolerance)) past.end = SettingEnd::InTolerance;
        else if (end == SettingEndName(SettingEnd::OutOfTolerance)) past.end = SettingEnd::OutOfTolerance;
        else if (end == SettingEndName(SettingEnd::CannotReach)) past.end = SettingEnd::CannotReach;
        else continue;  // no carrier, a fault, an abort: nothing of the curve to go by
        const auto after = Code(At(At(s, "after"), "code"));
        if (!after) continue;
        past.after = *after;
        for (const Json& r : At(s, "readings")) {
            const auto code = Code(At(r, "code"));
            if (!code) continue;
            const Json& dBm = At(r, "dbm");
            // A power is some tens of dBm: anything else is no number to work with.
            const bool number = dBm.is_number() && std::abs(dBm.get<double>()) <= 200.0;
            const Json& dark = At(r, "dark");
            PowerReading reading;
            reading.code = *code;
            reading.dark = (dark.is_boolean() && dark.get<bool>()) || !number;
            reading.dBm = number ? dBm.get<double>() : -std::numeric_limits<double>::infinity();
            past.readings.push_back(reading);
        }
        memory.Add(name, std::move(past));
        any = true;
    }
    return any;
}

}  // namespace

std::vector<PastSetting> MemoryHistory::Past(const std::string& setting) const
{
    const auto it = past_.find(setting);
    return it == past_.end() ? std::vector<PastSetting>{} : it->second;
}

ReportFolderHistory::ReportFolderHistory(const std::filesystem::path& folder, const TuningProfile& profile,
                                         std::size_t newest)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code error;
    // The name compared as the platform holds it: no conversion that could
    // fail on a name in another script.
    const fs::path::string_type prefix = fs::path("autotune-").native();
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path::string_type name = it->path().filename().native();
        if (name.compare(0, prefix.size(), prefix) == 0 && it->path().extension() == ".json") {
            files.push_back(it->path());
        }
    }
    // The names carry the date and time: the newest last.
    std::sort(files.begin(), files.end());
    if (files.size() > newest) files.erase(files.begin(), files.end() - static_cast<std::ptrdiff_t>(newest));
    for (const fs::path& file : files) {
        std::error_code sizeError;
        const auto size = fs::file_size(file, sizeError);
        if (sizeError || size > kLargestReport) continue;
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (AddReport(Json::parse(text.str(), nullptr, false), profile, memory_)) ++reports_;
    }
}

LedgerHistory::LedgerHistory(records::Ledger& ledger, const TuningProfile& profile, std::size_t newest)
{
    // The profile compared by its content, as the report writes it: a
    // recorded profile laid out otherwise, or read from another file, is
    // the same profile when it says the same.
    const std::string wanted = TuningProfileJson(profile);
    records::RecordFilter filter;
    filter.kind = records::RecordKind::Autotune;
    filter.limit = newest;
    std::vector<Json> reports;  // newest first, as the ledger gives them
    ledger.Each(
        filter,
        [&](const records::Record& record) {
            const TuningProfileLoad used = ParseTuningProfile(record.tuningProfile, "record " + record.id);
            if (!used.ok || TuningProfileJson(used.profile) != wanted) return;
            reports.push_back(Json::parse(record.tuneDetail, nullptr, false));
        },
        error_);
    for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
        if (AddReport(*it, profile, memory_)) ++tunes_;
    }
}

std::optional<PowerPrior> PriorFrom(const std::vector<PastSetting>& past, double targetDbm)
{
    const double target = Amplitude(targetDbm);
    std::vector<double> codes;
    std::vector<double> slopes;
    for (const PastSetting& unit : past) {
        if (unit.end != SettingEnd::InTolerance) continue;
        const auto line = LineNear(unit.readings, targetDbm);
        if (line) {
            slopes.push_back(line->slope);
            // Where this unit met the target exactly, on its curve.
            codes.push_back(std::clamp(line->CodeFor(target), unit.after - 1.0, unit.after + 1.0));
        } else {
            codes.push_back(unit.after);
        }
    }
    if (codes.empty()) return std::nullopt;
    return PowerPrior{Median(codes), slopes.empty() ? 0.0 : Median(slopes)};
}

std::optional<HistoryCheck> CheckAgainstHistory(const std::vector<PastSetting>& past, const PowerReading& first,
                                                double toleranceDb)
{
    // Each unit's power at the first reading's code: read there, or on the
    // line through its readings nearest that code.
    std::vector<double> predicted;
    for (const PastSetting& unit : past) {
        const std::vector<PowerReading> live = Live(unit.readings);
        const auto same = std::find_if(live.begin(), live.end(), [&](const PowerReading& r) { return r.code == first.code; });
        if (same != live.end()) {
            predicted.push_back(same->dBm);
            continue;
        }
        std::vector<PowerReading> byCode = live;
        std::stable_sort(byCode.begin(), byCode.end(), [&](const PowerReading& a, const PowerReading& b) {
            return std::abs(a.code - first.code) < std::abs(b.code - first.code);
        });
        std::optional<Line> line;
        for (std::size_t i = 1; i < byCode.size() && !line; ++i) {
            if (byCode[i].code == byCode[0].code) continue;
            const double slope = (Amplitude(byCode[0].dBm) - Amplitude(byCode[i].dBm)) / (byCode[0].code - byCode[i].code);
            if (slope > 0.0) line = Line{static_cast<double>(byCode[0].code), Amplitude(byCode[0].dBm), slope};
        }
        // Only near the unit's readings: a line is no curve far beyond them.
        if (!line || std::abs(line->code - first.code) > 8) continue;
        const double amplitude = line->At(first.code);
        if (amplitude > 0.0) predicted.push_back(20.0 * std::log10(amplitude));
    }
    if (predicted.size() < 3) return std::nullopt;
    HistoryCheck check;
    check.units = predicted.size();
    check.code = first.code;
    check.firstDbm = first.dark ? -std::numeric_limits<double>::infinity() : first.dBm;
    check.predictedDbm = Median(predicted);
    check.lowDbm = *std::min_element(predicted.begin(), predicted.end());
    check.highDbm = *std::max_element(predicted.begin(), predicted.end());
    const double spread = std::max(check.highDbm - check.lowDbm, toleranceDb);
    check.unlikeOthers = first.dark || check.firstDbm > check.highDbm + spread || check.firstDbm < check.lowDbm - spread;
    return check;
}

std::string DescribeHistoryCheck(const HistoryCheck& check)
{
    const std::string first = std::isfinite(check.firstDbm) ? WattsText(check.firstDbm) + " W" : "no carrier";
    return "unlike the units tuned before: " + first + " at code " + std::to_string(check.code) + ", where the " +
           std::to_string(check.units) + " units before give " + WattsText(check.lowDbm) + "-" +
           WattsText(check.highDbm) + " W";
}

}  // namespace trelvik::autotune
