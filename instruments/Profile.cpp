/*
 * Loads instrument profiles from JSON, checks them field by field, and offers them for lookup by
 * id or by an instrument's identification text. LoadProfiles goes through the folders in order and
 * hands each file to LoadProfile, which limits its size and passes the text to ParseProfile. There
 * one Reader goes through all the field checks and keeps the first error, which stops the later
 * stages. Folder order carries meaning: a later folder replaces profiles of the same id, so
 * ProfileFolders puts the user's folder last. ExpandSetup finally turns a profile's setup commands
 * into text for a given carrier.
 */
#include "instruments/Profile.h"

#include "instruments/IdnPattern.h"
#include "instruments/Scpi.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace trelvik::instruments {
namespace {

using nlohmann::json;

// A profile is a small file; anything bigger is not one.
constexpr std::uintmax_t kMaxProfileBytes = 256 * 1024;

// Carries the file name and the first error through the nested checks. `file` is a reference, so
// the string passed in must outlive the Reader.
struct Reader {
    const std::string& file;
    std::string error;

    // Keeps the first error, since later ones are often its consequences. It returns false every
    // time so that a check can end with `return r.Fail(...)`.
    bool Fail(const std::string& field, const std::string& what) {
        if (error.empty()) error = file + ": " + field + ": " + what;
        return false;
    }
    bool String(const json& object, const char* key, const std::string& field, std::string& out, bool required = true) {
        auto it = object.find(key);
        // An absent optional key succeeds and leaves `out` alone, so whatever the caller put there
        // beforehand is the default. Number works the same way.
        if (it == object.end()) return required ? Fail(field, "missing") : true;
        if (!it->is_string()) return Fail(field, "must be a text in quotes");
        out = it->get<std::string>();
        // Only a required text must be non-empty; an optional one may be "" and its caller has to
        // deal with that.
        if (required && out.empty()) return Fail(field, "is empty");
        return true;
    }
    bool Number(const json& object, const char* key, const std::string& field, double& out, bool required, double min,
                double max) {
        auto it = object.find(key);
        if (it == object.end()) return required ? Fail(field, "missing") : true;
        if (!it->is_number()) return Fail(field, "must be a number");
        double value = it->get<double>();
        // Both limits are allowed values. The negated form also refuses a NaN, which would slip
        // through `value < min || value > max`.
        if (!(value >= min && value <= max)) {
            return Fail(field, "must be between " + FormatNumber(min, 6, false) + " and " + FormatNumber(max, 6, false));
        }
        out = value;
        return true;
    }
};

// Compares against MeasurementName so that the spelling lives in one place. A new kind has to be
// added to this list as well, or profiles cannot name it.
bool KindFromName(std::string_view name, MeasurementKind& kind) {
    for (MeasurementKind k : {MeasurementKind::RfPower, MeasurementKind::Frequency, MeasurementKind::FrequencyError}) {
        if (MeasurementName(k) == name) {
            kind = k;
            return true;
        }
    }
    return false;
}

// The comparison is exact, capitals included: "mW" fits a power, "mw" does not. Frequency and
// frequency error share one list.
bool UnitFits(MeasurementKind kind, const std::string& unit) {
    static const char* power[] = {"dBm", "W", "mW"};
    static const char* frequency[] = {"Hz", "kHz", "MHz", "GHz"};
    if (kind == MeasurementKind::RfPower) return std::find(std::begin(power), std::end(power), unit) != std::end(power);
    return std::find(std::begin(frequency), std::end(frequency), unit) != std::end(frequency);
}

// On failure `out` may be half filled, so the caller must store it only when this returns true.
bool ReadMeasurement(Reader& r, const json& measurement, MeasurementKind kind, const std::string& field, MeasurementProfile& out) {
    if (!measurement.is_object()) return r.Fail(field, "must be an object with query, unit, settle_ms, ...");
    if (!r.String(measurement, "query", field + ".query", out.query)) return false;
    if (!r.String(measurement, "unit", field + ".unit", out.unit)) return false;
    if (!UnitFits(kind, out.unit))
        return r.Fail(field + ".unit", "\"" + out.unit + "\" is no unit for " + std::string(MeasurementName(kind)) +
                                           (kind == MeasurementKind::RfPower ? " (dBm, W, mW)" : " (Hz, kHz, MHz, GHz)"));
    if (!r.Number(measurement, "scale", field + ".scale", out.scale, false, -1e12, 1e12)) return false;
    // Zero lies within the range given to Number and so needs its own check; negative scales are
    // accepted.
    if (out.scale == 0.0) return r.Fail(field + ".scale", "must not be 0");
    // -1 marks an absent "field". The range 0 to 31 keeps a profile from stating it, and it passes
    // the whole-number test below to end up in out.field.
    double replyField = -1;
    if (!r.Number(measurement, "field", field + ".field", replyField, false, 0, 31)) return false;
    // Refuses fractions by casting there and back: 2.5 becomes 2, which differs. The earlier range
    // check keeps the cast within an int.
    if (replyField != static_cast<int>(replyField)) return r.Fail(field + ".field", "must be a whole number");
    out.field = static_cast<int>(replyField);
    double settle = 0;
    double timeout = 2000;
    // The default when max_reads is absent. settle_ms and timeout_ms are required, so their
    // starting values never reach a finished profile.
    double maxReads = 8;
    if (!r.Number(measurement, "settle_ms", field + ".settle_ms", settle, true, 0, 60000)) return false;
    if (!r.Number(measurement, "timeout_ms", field + ".timeout_ms", timeout, true, 10, 60000)) return false;
    if (!r.Number(measurement, "tolerance", field + ".tolerance", out.tolerance, true, 0, 1e9)) return false;
    if (!r.Number(measurement, "max_reads", field + ".max_reads", maxReads, false, 2, 100)) return false;
    // Refused outright instead of ignored, so that a floor put under a frequency is noticed. For
    // the other kinds the Number call below then finds nothing and changes nothing.
    if (measurement.contains("floor_dbm") && kind != MeasurementKind::RfPower)
        return r.Fail(field + ".floor_dbm", "is for rf_power only");
    if (!r.Number(measurement, "floor_dbm", field + ".floor_dbm", out.floorDbm, false, -150, 60)) return false;
    // Fractions of a millisecond are cut off: 1500.7 becomes 1500. The ranges above keep all three
    // casts from overflowing.
    out.settle = std::chrono::milliseconds(static_cast<long>(settle));
    out.timeout = std::chrono::milliseconds(static_cast<long>(timeout));
    out.maxReads = static_cast<int>(maxReads);
    return true;
}

bool ReadSerial(Reader& r, const json& serial, SerialSettings& out) {
    if (!serial.is_object()) return r.Fail("serial", "must be an object with baud, data_bits, parity, stop_bits, flow");
    // Number writes doubles, so the settings pass through locals. Starting them from `out` keeps
    // the existing value for each key the profile leaves out.
    double baud = out.baud;
    double dataBits = out.dataBits;
    double stopBits = out.stopBits;
    // Any rate within the limits passes, not just the customary ones.
    if (!r.Number(serial, "baud", "serial.baud", baud, false, 300, 921600)) return false;
    if (!r.Number(serial, "data_bits", "serial.data_bits", dataBits, false, 7, 8)) return false;
    if (!r.Number(serial, "stop_bits", "serial.stop_bits", stopBits, false, 1, 2)) return false;
    out.baud = static_cast<unsigned>(baud);
    out.dataBits = static_cast<int>(dataBits);
    out.stopBits = static_cast<int>(stopBits);
    std::string parity = "none";
    std::string flow = "none";
    // Read as optional, so an empty text gets through here, but it matches none of the names below
    // and is refused there. Leaving the key out means "none".
    if (!r.String(serial, "parity", "serial.parity", parity, false)) return false;
    if (!r.String(serial, "flow", "serial.flow", flow, false)) return false;
    if (parity == "none") out.parity = Parity::None;
    else if (parity == "odd") out.parity = Parity::Odd;
    else if (parity == "even") out.parity = Parity::Even;
    else return r.Fail("serial.parity", "is none, odd or even");
    if (flow == "none") out.flow = FlowControl::None;
    else if (flow == "rts/cts") out.flow = FlowControl::Hardware;
    else if (flow == "xon/xoff") out.flow = FlowControl::Software;
    else return r.Fail("serial.flow", "is none, rts/cts or xon/xoff");
    return true;
}

}  // namespace

// These names are also the keys under "measurements" in a profile, so changing one makes existing
// files fail to load.
std::string_view MeasurementName(MeasurementKind kind) {
    switch (kind) {
    case MeasurementKind::RfPower: return "rf_power";
    case MeasurementKind::Frequency: return "frequency";
    case MeasurementKind::FrequencyError: return "frequency_error";
    }
    return "";
}

std::string_view CanonicalUnit(MeasurementKind kind) { return kind == MeasurementKind::RfPower ? "dBm" : "Hz"; }

// Works in stages: name and identify, setup, measurements, input limit, serial. Each starts only
// while r.error is empty, so the caller gets the first problem alone.
ProfileLoad ParseProfile(std::string_view text, const std::string& fileName) {
    ProfileLoad load;
    json root;
    try {
        root = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        // The library's message names the line and column.
        std::string what = e.what();
        std::size_t bracket = what.find("] ");
        load.error = fileName + ": not valid JSON: " + (bracket == std::string::npos ? what : what.substr(bracket + 2));
        return load;
    }
    Reader r{fileName, {}};
    Profile& p = load.profile;
    p.file = fileName;
    // The id is the file name without folder and extension: "instruments/meter.json" gives
    // "meter". LoadProfiles replaces by this id, so renaming a file changes which profile it
    // overrides.
    p.id = std::filesystem::path(fileName).stem().string();
    try {
        if (!root.is_object()) {
            r.Fail("(top)", "must be an object");
        } else if (r.String(root, "name", "name", p.name)) {
            auto identify = root.find("identify");
            if (identify == root.end() || !identify->is_object()) {
                r.Fail("identify", identify == root.end() ? "missing" : "must be an object with a pattern");
            } else if (r.String(*identify, "pattern", "identify.pattern", p.idnPattern)) {
                std::string why;
                // Compiled only to prove the pattern valid, so that a mistake shows at loading and
                // not as an instrument that never matches. IdnMatches compiles it again.
                if (!IdnPattern::Compile(p.idnPattern, why))
                    r.Fail("identify.pattern", "is no valid regular expression (" + why + ")");
            }
        }
        if (r.error.empty()) {
            auto setup = root.find("setup");
            // A profile without "setup" is valid and sends no commands.
            if (setup != root.end()) {
                if (!setup->is_array()) r.Fail("setup", "must be a list of commands");
                for (std::size_t i = 0; r.error.empty() && setup->is_array() && i < setup->size(); ++i) {
                    if (!(*setup)[i].is_string()) r.Fail("setup[" + std::to_string(i) + "]", "must be a text in quotes");
                    else p.setup.push_back((*setup)[i].get<std::string>());
                }
            }
        }
        if (r.error.empty()) {
            auto measurements = root.find("measurements");
            if (measurements == root.end()) r.Fail("measurements", "missing");
            else if (!measurements->is_object() || measurements->empty())
                r.Fail("measurements", "must name at least one of rf_power, frequency, frequency_error");
            else
                for (auto it = measurements->begin(); r.error.empty() && it != measurements->end(); ++it) {
                    MeasurementKind kind{};
                    std::string field = "measurements." + it.key();
                    // An unknown name here is an error, so a misspelt measurement does not vanish
                    // silently. Unknown keys elsewhere in the profile are not looked at.
                    if (!KindFromName(it.key(), kind)) {
                        r.Fail(field, "unknown measurement (rf_power, frequency, frequency_error)");
                        break;
                    }
                    MeasurementProfile measurement;
                    if (ReadMeasurement(r, it.value(), kind, field, measurement)) p.measurements[kind] = measurement;
                }
        }
        if (r.error.empty()) r.Number(root, "max_input_dbm", "max_input_dbm", p.maxInputDbm, true, -100, 80);
        if (r.error.empty()) {
            auto serial = root.find("serial");
            if (serial != root.end()) ReadSerial(r, *serial, p.serial);
        }
    } catch (const std::exception& e) {
        // Catches what the JSON library may still throw during the checks. Fail keeps an earlier
        // error if there is one.
        r.Fail("(profile)", e.what());
    }
    if (!r.error.empty()) {
        // The profile may be partly filled at this point; callers have to go by `ok`.
        load.error = r.error;
        return load;
    }
    load.ok = true;
    return load;
}

// Checks the size before reading, so a huge file is never pulled into memory. Problems come back
// in `error`, prefixed with the path.
ProfileLoad LoadProfile(const std::filesystem::path& file) {
    ProfileLoad load;
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) {
        load.error = file.string() + ": cannot read: " + ec.message();
        return load;
    }
    if (size > kMaxProfileBytes) {
        load.error = file.string() + ": too large for a profile";
        return load;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Catches a file that could not be opened. An empty one passes and is then refused by
    // ParseProfile as invalid JSON.
    if (!in && !in.eof()) {
        load.error = file.string() + ": cannot read";
        return load;
    }
    return ParseProfile(text.str(), file.string());
}

// The order is a contract with LoadProfiles: shipped first, user's last, so the user's profiles
// win. Unset variables add nothing, so the list can be empty, and no folder is checked for
// existence.
std::vector<std::filesystem::path> ProfileFolders(const ProfileEnvironment& env) {
    std::vector<std::filesystem::path> folders;
    if (!env.shippedFolder.empty()) folders.push_back(env.shippedFolder);
    if (env.platform == Platform::Windows) {
        if (!env.localAppData.empty()) folders.push_back(std::filesystem::path(env.localAppData) / "Trelvik" / "instruments");
    } else if (!env.xdgConfigHome.empty() && env.xdgConfigHome.front() == '/') {
        // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
        folders.push_back(std::filesystem::path(env.xdgConfigHome) / "trelvik" / "instruments");
    } else if (!env.home.empty()) {
        folders.push_back(std::filesystem::path(env.home) / ".config" / "trelvik" / "instruments");
    }
    return folders;
}

std::filesystem::path UserProfileFolder(const ProfileEnvironment& env) {
    ProfileEnvironment userOnly = env;
    // Without this, an environment that has no user folder would return the shipped one from
    // back(), and the caller might create or write there.
    userOnly.shippedFolder.clear();
    const std::vector<std::filesystem::path> folders = ProfileFolders(userOnly);
    return folders.empty() ? std::filesystem::path() : folders.back();
}

bool CreateUserProfileFolder(const ProfileEnvironment& env, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path folder = UserProfileFolder(env);
    if (folder.empty()) {
        error = "no folder for the user's instrument profiles (neither XDG_CONFIG_HOME nor HOME is set)";
        return false;
    }
    // The folders missing on the way, deepest first; each one made gets the
    // owner-only permissions, and those that were there are left alone.
    std::vector<fs::path> missing;
    std::error_code ec;
    // Climbs until something exists. If only ".config" is there, this collects "instruments" and
    // then "trelvik", and the loop below makes them in reverse, parent first.
    for (fs::path at = folder; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
        missing.push_back(at);
        // A root is its own parent, so a root that does not exist would keep the loop running for
        // ever.
        if (at == at.parent_path()) break;
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        std::error_code made;
        // create_directory also returns false when the folder is already there, for instance made
        // by another process since the check above. That counts as success as long as it is a
        // folder.
        if (!fs::create_directory(*at, made) && !fs::is_directory(*at, ec)) {
            error = "cannot make the folder " + at->string() + ": " + (made ? made.message() : "something else is there");
            return false;
        }
        fs::permissions(*at, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) {
            error = "cannot set the permissions of " + at->string() + ": " + ec.message();
            return false;
        }
    }
    // Needed when the path existed from the start: `missing` is then empty and the loop checked
    // nothing, yet a plain file may hold the name.
    if (!fs::is_directory(folder, ec)) {
        error = "cannot make the folder " + folder.string() + ": something else is in its way";
        return false;
    }
    return true;
}

ProfileEnvironment HostProfileEnvironment(const std::filesystem::path& programFolder) {
    auto get = [](const char* name) {
        // getenv gives null for an unset variable, which std::string must not be built from. Unset
        // and empty look the same afterwards, and ProfileFolders treats both as absent.
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    ProfileEnvironment env;
    env.platform = HostPlatform();
    // On Windows the profiles sit beside the program, elsewhere in the sibling share folder: a
    // program in /usr/bin gets /usr/share/trelvik/instruments.
    env.shippedFolder = env.platform == Platform::Windows ? programFolder / "instruments"
                                                          : programFolder.parent_path() / "share" / "trelvik" / "instruments";
    env.xdgConfigHome = get("XDG_CONFIG_HOME");
    env.home = get("HOME");
    env.localAppData = get("LOCALAPPDATA");
    return env;
}

// The pointer leads into `profiles` and is valid only while that vector is unchanged. Null when no
// profile has the id.
const Profile* ProfileSet::Find(std::string_view id) const {
    for (const Profile& p : profiles)
        if (p.id == id) return &p;
    return nullptr;
}

// Several profiles may match one instrument; they come in loading order and the choice is the
// caller's. The pointers have the same lifetime as those from Find.
std::vector<const Profile*> ProfileSet::Matching(std::string_view idn) const {
    std::vector<const Profile*> matching;
    for (const Profile& p : profiles)
        if (IdnMatches(p, idn)) matching.push_back(&p);
    return matching;
}

bool IdnMatches(const Profile& profile, std::string_view idn) {
    std::string why;
    std::unique_ptr<IdnPattern> pattern = IdnPattern::Compile(profile.idnPattern, why);
    // A pattern the loader would have refused identifies nothing.
    return pattern && pattern->SearchIn(idn);
}

ProfileSet LoadProfiles(const std::vector<std::filesystem::path>& folders) {
    ProfileSet set;
    for (const auto& folder : folders) {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        // A folder that is missing or unreadable sets `ec` and yields no entries, so it is passed
        // over without an entry in `errors`. The extension must be exactly ".json".
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().extension() == ".json") files.push_back(entry.path());
        // Directory order is unspecified; sorting makes the order of profiles and errors
        // repeatable.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            ProfileLoad load = LoadProfile(file);
            if (!load.ok) {
                // A broken file is reported and skipped. If it was meant to override a shipped
                // profile, the shipped one stays in force.
                set.errors.push_back(load.error);
                continue;
            }
            auto same = std::find_if(set.profiles.begin(), set.profiles.end(),
                                     [&](const Profile& p) { return p.id == load.profile.id; });
            // Replaces the earlier profile as a whole, with no merging of fields, and keeps its
            // position in the list.
            if (same != set.profiles.end()) *same = std::move(load.profile);
            else set.profiles.push_back(std::move(load.profile));
        }
    }
    return set;
}

std::vector<std::string> ExpandSetup(const Profile& profile, double carrierHz) {
    const std::string hz = FormatNumber(carrierHz, 0, true);
    const std::string mhz = FormatNumber(carrierHz / 1e6, 6, true);
    std::vector<std::string> out;
    // Takes each command by value, because the replacement edits it and the profile must keep its
    // placeholders for the next carrier.
    for (std::string command : profile.setup) {
        for (auto [key, value] : {std::pair<std::string_view, const std::string&>{"{carrier_hz}", hz}, {"{carrier_mhz}", mhz}}) {
            // Searches again after each replacement, so a placeholder used twice is filled twice.
            // This ends because the inserted text is a number and cannot contain a placeholder.
            std::size_t at;
            while ((at = command.find(key)) != std::string::npos) command.replace(at, key.size(), value);
        }
        out.push_back(std::move(command));
    }
    return out;
}

}  // namespace trelvik::instruments
