/*
 * Turns the JSON text of a tuning profile into a checked profile, and a profile back into one
 * fixed JSON text. Loading from disk first checks the file's type and size, then hands the bytes
 * to the parser, which walks the fields in a set order through one shared reader. The first fault
 * ends the walk and its words become the load's error, so a failed load may hold a partly filled
 * profile. The text written back is what LedgerHistory compares to tell whether a recorded tune
 * used the same profile.
 */
#include "autotune/TuningProfile.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace trelvik::autotune {
namespace {

using nlohmann::json;

constexpr std::uintmax_t kMaxProfileBytes = 64 * 1024;

// For messages: %g keeps six significant digits and drops trailing zeros, so 100.0 reads "100" and
// 12.34567 reads "12.3457".
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Reads fields one by one; the first fault is kept as "<file>: <field>: why".
struct Reader {
    // A reference, not a copy: the string must outlive the reader.
    const std::string& file;
    std::string error;

    // Returns false in every case, so a check can report and give up in one return statement.
    bool Fail(const std::string& field, const std::string& what)
    {
        if (error.empty()) error = file + ": " + field + ": " + what;
        return false;
    }

    // Every key of `object` must be one of `known`: a misspelt field would
    // otherwise leave its default in force without a word.
    bool OnlyKnown(const json& object, const std::string& where, std::initializer_list<const char*> known)
    {
        // Copied into strings so that the lookup compares text; a set of const char* would compare
        // addresses.
        const std::set<std::string> names(known.begin(), known.end());
        for (const auto& item : object.items()) {
            if (!names.contains(item.key())) {
                return Fail(where.empty() ? item.key() : where + "." + item.key(), "is no field of a tuning profile");
            }
        }
        return true;
    }

    // On success `out` points into `parent`, so it holds only while the parsed root lives
    // unchanged.
    bool Object(const json& parent, const char* key, const std::string& field, const json*& out)
    {
        const auto it = parent.find(key);
        if (it == parent.end()) return Fail(field, "missing");
        if (!it->is_object()) return Fail(field, "must be an object { ... }");
        out = &*it;
        return true;
    }

    // `out` is written only once the value has passed. A missing optional field counts as success
    // and leaves `out` at the value it had.
    bool Number(const json& object, const char* key, const std::string& field, double& out, bool required,
                double min, double max)
    {
        const auto it = object.find(key);
        if (it == object.end()) return required ? Fail(field, "missing") : true;
        if (!it->is_number()) return Fail(field, "must be a number");
        const double value = it->get<double>();
        // Stated as "not inside" rather than "outside", so a NaN, which fails both comparisons, is
        // refused too. Both limits are themselves allowed.
        if (!(value >= min && value <= max)) {
            // Qualified because the member of the same name hides the free function here.
            return Fail(field, "must be between " + autotune::Number(min) + " and " + autotune::Number(max));
        }
        out = value;
        return true;
    }

    bool Whole(const json& object, const char* key, const std::string& field, int& out, bool required, int min,
               int max)
    {
        const auto it = object.find(key);
        if (it == object.end()) return required ? Fail(field, "missing") : true;
        // Goes by how the number is written: 8 passes, 8.0 is a float to the parser and is
        // refused.
        if (!it->is_number_integer()) return Fail(field, "must be a whole number");
        const auto value = it->get<long long>();
        // Compared while still wide: 4294967297 is refused here, where narrowing first could have
        // turned it into 1.
        if (value < min || value > max) {
            return Fail(field, "must be between " + std::to_string(min) + " and " + std::to_string(max));
        }
        out = static_cast<int>(value);
        return true;
    }
};

// `profile` must already hold its tolerance and ceiling, since the targets are checked against
// them; `out` is one of that same profile's bands.
bool ReadBand(Reader& r, const json& bands, int band, const TuningProfile& profile, BandTarget& out)
{
    const std::string name = BandName(band);
    const std::string field = "bands." + name;
    const json* object = nullptr;
    if (!r.Object(bands, name.c_str(), field, object)) return false;
    if (!r.OnlyKnown(*object, field, {"test_mhz", "low_w", "high_w"})) return false;
    if (!r.Number(*object, "test_mhz", field + ".test_mhz", out.testMhz, true, kLowestTestMhz, kHighestTestMhz)) {
        return false;
    }
    const char* keys[2] = {"low_w", "high_w"};
    for (int level = 0; level < 2; ++level) {
        const std::string levelField = field + "." + keys[level];
        if (!r.Number(*object, keys[level], levelField, out.targetW[level], true, 0.001, 100.0)) return false;
        // The upper edge of the tolerance must stay below the ceiling, or a
        // search could only meet the target by breaking the ceiling.
        const double upper = out.targetW[level] * std::pow(10.0, profile.toleranceDb / 10.0);
        // With a tolerance of 0.3 dB the factor is about 1.072, so a 5 W target reaches 5.36 W: a
        // ceiling of 5.3 W refuses it, 5.4 W lets it pass.
        if (upper > profile.ceilingW) {
            return r.Fail(levelField, Number(out.targetW[level]) + " W plus the tolerance exceeds power_ceiling_w (" +
                                          Number(profile.ceilingW) + " W)");
        }
    }
    if (out.targetW[0] >= out.targetW[1]) {
        return r.Fail(field + ".low_w", "must be below high_w");
    }
    return true;
}

}  // namespace

// `band` counts from 0: band 0 is "F1". AddReport in the tune history undoes the same offset.
std::string BandName(int band) { return "F" + std::to_string(band + 1); }

// `fileName` serves only as a label in the messages and in the profile, so LedgerHistory can pass
// "record ..." for text that came from no file.
TuningProfileLoad ParseTuningProfile(std::string_view text, const std::string& fileName)
{
    TuningProfileLoad load;
    Reader r{fileName, {}};
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& error) {
        // nlohmann's words carry the byte where it went wrong.
        std::string what = error.what();
        if (const auto colon = what.find("]: "); colon != std::string::npos) what = what.substr(colon + 3);
        load.error = fileName + ": (file): not JSON: " + what;
        return load;
    }
    TuningProfile& p = load.profile;
    p.file = fileName;
    const auto fail = [&] {
        load.error = r.error;
        return load;
    };
    if (!root.is_object()) {
        r.Fail("(file)", "must be one JSON object { ... }");
        return fail();
    }
    if (!r.OnlyKnown(root, "", {"name", "power_tolerance_db", "max_code_step", "power_ceiling_w", "max_keyed_s",
                                "cool_down_s", "bands", "vctcxo"})) {
        return fail();
    }
    // The order matters: the end test comes first, so a missing name is never dereferenced.
    if (const auto name = root.find("name"); name == root.end() || !name->is_string() || name->get<std::string>().empty()) {
        r.Fail("name", name == root.end() ? "missing" : "must be a text in quotes that is not empty");
        return fail();
    } else {
        p.name = name->get<std::string>();
    }
    double keyed = 0.0;
    double coolDown = 0.0;
    // Read before the bands, because ReadBand needs the tolerance and the ceiling. The chain stops
    // at the first field that fails.
    if (!r.Number(root, "power_tolerance_db", "power_tolerance_db", p.toleranceDb, true, 0.05, 3.0) ||
        !r.Whole(root, "max_code_step", "max_code_step", p.maxCodeStep, true, 1, 63) ||
        !r.Number(root, "power_ceiling_w", "power_ceiling_w", p.ceilingW, true, 0.01, 100.0) ||
        !r.Number(root, "max_keyed_s", "max_keyed_s", keyed, true, 5.0, 600.0) ||
        !r.Number(root, "cool_down_s", "cool_down_s", coolDown, true, 0.0, 3600.0)) {
        return fail();
    }
    // Rounded, not cut: 1.005 s times 1000 can land just below 1005 in a double, and a plain cast
    // would lose a millisecond.
    p.maxKeyed = std::chrono::milliseconds(std::llround(keyed * 1000.0));
    p.coolDown = std::chrono::milliseconds(std::llround(coolDown * 1000.0));
    const json* bands = nullptr;
    // This refuses extra bands such as F6; a band left out is found by ReadBand below.
    if (!r.Object(root, "bands", "bands", bands) || !r.OnlyKnown(*bands, "bands", {"F1", "F2", "F3", "F4", "F5"})) {
        return fail();
    }
    for (int band = 0; band < kBands; ++band) {
        if (!ReadBand(r, *bands, band, p, p.bands[static_cast<std::size_t>(band)])) return fail();
    }
    const json* vctcxo = nullptr;
    if (!r.Object(root, "vctcxo", "vctcxo", vctcxo) ||
        !r.OnlyKnown(*vctcxo, "vctcxo", {"test_mhz", "max_error_ppm", "max_pot_step"}) ||
        !r.Number(*vctcxo, "test_mhz", "vctcxo.test_mhz", p.vctcxoTestMhz, true, kLowestTestMhz, kHighestTestMhz) ||
        !r.Number(*vctcxo, "max_error_ppm", "vctcxo.max_error_ppm", p.maxErrorPpm, true, 0.01, 20.0) ||
        !r.Whole(*vctcxo, "max_pot_step", "vctcxo.max_pot_step", p.maxPotStep, false, 1, 63)) {
        return fail();
    }
    load.ok = true;
    return load;
}

TuningProfileLoad LoadTuningProfile(const std::filesystem::path& file)
{
    const std::string name = file.filename().string();
    TuningProfileLoad load;
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (!std::filesystem::is_regular_file(status)) {
        // Not-found is asked before `error`, since a missing file may set both and the plain words
        // are clearer.
        load.error = name + ": (file): " +
                     (status.type() == std::filesystem::file_type::not_found ? std::string("no such file")
                      : error                                                 ? error.message()
                                                                              : std::string("not a regular file"));
        return load;
    }
    const auto size = std::filesystem::file_size(file, error);
    // Checked before reading, so an oversized file is never pulled into memory. Exactly 65536
    // bytes still pass.
    if (error || size > kMaxProfileBytes) {
        load.error = name + ": (file): " + (error ? error.message() : "larger than a tuning profile can be (64 KiB)");
        return load;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // A failed open leaves the stream failed without end of file and is caught here. An empty file
    // gets past and is refused by the parser as not JSON.
    if (!in && !in.eof()) {
        load.error = name + ": (file): cannot be read";
        return load;
    }
    return ParseTuningProfile(text.str(), name);
}

// Writes every field the parser accepts, the optional pot step included, so a profile that omits
// it equals one that spells out the default. The file name is left out, so it plays no part in the
// comparison; a new profile field must be added here to count.
std::string TuningProfileJson(const TuningProfile& p)
{
    nlohmann::ordered_json out;
    out["name"] = p.name;
    out["power_tolerance_db"] = p.toleranceDb;
    out["max_code_step"] = p.maxCodeStep;
    out["power_ceiling_w"] = p.ceilingW;
    // Divided as a double, or 1500 ms would come out as 1 s.
    out["max_keyed_s"] = static_cast<double>(p.maxKeyed.count()) / 1000.0;
    out["cool_down_s"] = static_cast<double>(p.coolDown.count()) / 1000.0;
    nlohmann::ordered_json bands = nlohmann::ordered_json::object();
    for (int band = 0; band < kBands; ++band) {
        const BandTarget& b = p.bands[static_cast<std::size_t>(band)];
        bands[BandName(band)] = {{"test_mhz", b.testMhz}, {"low_w", b.targetW[0]}, {"high_w", b.targetW[1]}};
    }
    out["bands"] = bands;
    out["vctcxo"] = {{"test_mhz", p.vctcxoTestMhz}, {"max_error_ppm", p.maxErrorPpm}, {"max_pot_step", p.maxPotStep}};
    // On one line, in the order inserted above. Invalid UTF-8 in the name is replaced rather than
    // making dump throw.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace trelvik::autotune
