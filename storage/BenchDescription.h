#pragma once
// Which bench instrument plays which role, where it is and how it talks, and
// the path loss between the radio and it: remembered from one run to the
// next in ConfigDirectory()/bench, beside the settings file, as "key value"
// lines:
//
//   power-meter.resource TCPIP::192.168.1.20::5025::SOCKET
//   power-meter.profile generic-power-meter
//   power-meter.loss-db 30
//   power-meter.calibration-due 2027-03-31
//   mode production
//   station bench-3
//   records.server postgresql://trelvik@line-db/trelvik
//
// A missing or unreadable file, a line the tool does not know, or a value it
// cannot use leaves that value's default: no instrument, loss 0 dB (the
// worst case when the tool checks what an instrument may take).

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace trelvik {

// A test set measures both power and frequency; a power meter or a counter
// one of them. A power meter or counter takes its measurement over from the
// test set.
enum class BenchRole { PowerMeter, FrequencyCounter, TestSet };
inline constexpr std::array<BenchRole, 3> kBenchRoles = {BenchRole::PowerMeter, BenchRole::FrequencyCounter,
                                                         BenchRole::TestSet};

// "Power meter", "Frequency counter", "Test set": how the window names it.
std::string_view BenchRoleName(BenchRole role);
// "power-meter", "frequency-counter", "test-set": the file's keys.
std::string_view BenchRoleKey(BenchRole role);

struct BenchInstrument {
    std::string resource;   // a VISA resource name; empty: the role is not on the bench
    std::string profileId;  // a profile's file name without .json
    double pathLossDb = 0.0;
    bool OnBench() const { return !resource.empty(); }
    bool operator==(const BenchInstrument&) const = default;
};

// How the bench treats the radio's ledger (records/): a production bench
// refuses an operation it cannot record, one without a radio's serial, and
// a tune with an instrument past its calibration date; a service bench goes
// on with a loud warning and records an unknown serial as "unknown".
enum class BenchMode { Service, Production };

struct BenchDescription {
    std::array<BenchInstrument, kBenchRoles.size()> roles{};
    BenchMode mode = BenchMode::Service;
    std::string station;  // the name records carry; empty: the host's name
    // The line's PostgreSQL server the ledger is sent to (a libpq connection
    // string); empty: none. Never a password: that comes from ~/.pgpass.
    std::string recordsServer;
    // Each role's instrument's calibration due date, "YYYY-MM-DD"; empty
    // when not given.
    std::array<std::string, kBenchRoles.size()> calibrationDue{};
    const std::string& CalibrationDue(BenchRole role) const { return calibrationDue[static_cast<std::size_t>(role)]; }
    BenchInstrument& operator[](BenchRole role) { return roles[static_cast<std::size_t>(role)]; }
    const BenchInstrument& operator[](BenchRole role) const { return roles[static_cast<std::size_t>(role)]; }
    // No instrument on the bench: the window measures nothing.
    bool Empty() const;
    bool operator==(const BenchDescription&) const = default;
};

// ConfigDirectory()/bench
std::filesystem::path BenchFile();

BenchDescription LoadBenchDescription(const std::filesystem::path& file);
// Replaces the file whole (creating its folder); false with error set when
// it cannot be written.
bool SaveBenchDescription(const std::filesystem::path& file, const BenchDescription& bench, std::error_code& error);

// A path loss as typed, in dB: a number in the C locale (a decimal point,
// whatever the desktop's language), 0 or more. Surrounding blanks are
// ignored, an empty text is 0 dB. Nothing when it is no such number.
std::optional<double> ParsePathLoss(std::string_view text);
// The loss as it is written back: "0", "30", "20.5".
std::string FormatPathLoss(double db);

// A calendar date as the file writes it, "2027-03-31" (a real date of 1970
// to 9999); nothing for anything else.
std::optional<std::string> ParseCalendarDate(std::string_view text);

}  // namespace trelvik
