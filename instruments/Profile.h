#pragma once
// An instrument dialect as data: how to know the instrument, how to set it
// up for a carrier, how to ask for each measurement and read its answer, its
// serial line and the most power it takes. One JSON file per dialect.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "instruments/Resource.h"
#include "instruments/Transport.h"

namespace trelvik::instruments {

enum class MeasurementKind { RfPower, Frequency, FrequencyError };

// "rf_power", "frequency", "frequency_error": the names profiles use.
std::string_view MeasurementName(MeasurementKind kind);
// The unit every reading of this kind is given in: dBm or Hz.
std::string_view CanonicalUnit(MeasurementKind kind);

// A power meter or test set without a carrier reads its noise floor (-70 dBm
// or so); the radio's weakest setting through the usual 30-40 dB of path loss
// reads well above this.
inline constexpr double kDefaultPowerFloorDbm = -60.0;

struct MeasurementProfile {
    std::string query;
    std::string unit;     // the reply's unit: dBm, W, mW for power; Hz, kHz, MHz, GHz otherwise
    double scale = 1.0;   // the reply times this is in `unit`
    std::chrono::milliseconds settle{0};    // after a change, before the first read
    std::chrono::milliseconds timeout{2000};  // per query
    double tolerance = 0.0;  // consecutive readings agree within this (dB or Hz)
    int maxReads = 8;        // at most this many reads for one stable reading
    int field = -1;          // the reading's field in a comma-separated reply (0 the first); -1: the whole reply
    // rf_power: a reading below this, at the instrument (before the path
    // loss), is no carrier, not a power: the sensor's noise floor.
    double floorDbm = kDefaultPowerFloorDbm;
};

struct Profile {
    std::string id;    // the file's name without .json
    std::string file;  // where it came from
    std::string name;
    std::string idnPattern;  // a case-insensitive regular expression searched in *IDN?'s reply (IdnPattern.h)
    std::vector<std::string> setup;  // may hold {carrier_hz} and {carrier_mhz}
    std::map<MeasurementKind, MeasurementProfile> measurements;
    double maxInputDbm = 0.0;
    SerialSettings serial;
};

struct ProfileLoad {
    bool ok = false;
    Profile profile;
    std::string error;  // "<file>: <field>: what is wrong"
};

ProfileLoad ParseProfile(std::string_view json, const std::string& fileName);
ProfileLoad LoadProfile(const std::filesystem::path& file);

// Where profiles are looked for, in order; a later folder's file replaces an
// earlier one of the same name, so a user's profile overrides a shipped one.
struct ProfileEnvironment {
    Platform platform = Platform::Linux;
    std::filesystem::path shippedFolder;
    std::string xdgConfigHome;  // Linux
    std::string home;           // Linux, when XDG_CONFIG_HOME is unset
    std::string localAppData;   // Windows
};
std::vector<std::filesystem::path> ProfileFolders(const ProfileEnvironment& environment);
// The user's own folder (the last of ProfileFolders); empty when the
// environment names none.
std::filesystem::path UserProfileFolder(const ProfileEnvironment& environment);
// Makes the user's folder for a tool that writes a profile there (it is
// normally only read): each missing folder on the way is made readable by
// its owner alone, as the XDG rules ask; one that exists is left as it is.
// False with `error` set when it cannot be made.
bool CreateUserProfileFolder(const ProfileEnvironment& environment, std::string& error);
// The environment of this process, the shipped folder found from the
// program's own folder (share/trelvik/instruments beside bin/ on Linux,
// instruments\ beside the program on Windows).
ProfileEnvironment HostProfileEnvironment(const std::filesystem::path& programFolder);

struct ProfileSet {
    std::vector<Profile> profiles;
    std::vector<std::string> errors;  // files that could not be used, and why
    const Profile* Find(std::string_view id) const;
    // The profiles whose identify pattern matches this *IDN? reply, in order.
    std::vector<const Profile*> Matching(std::string_view idn) const;
};
// Whether the profile's identify pattern occurs in this *IDN? reply (its
// first kIdnMatchedBytes); false for a pattern the platform refuses.
bool IdnMatches(const Profile& profile, std::string_view idn);

ProfileSet LoadProfiles(const std::vector<std::filesystem::path>& folders);

// The set-up commands with the carrier filled in.
std::vector<std::string> ExpandSetup(const Profile& profile, double carrierHz);

}  // namespace trelvik::instruments
