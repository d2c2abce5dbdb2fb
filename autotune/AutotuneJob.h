#pragma once
// The auto-tune job: the radio's power settings and reference oscillator
// aligned in a closed loop with the bench's instruments, over the radio
// session, with the link open (RunBlocking, or a front end's worker).
//
// It reads the block first and has the caller save it as a backup, and goes
// no further without one; it refuses to start without the instruments the
// chosen settings need, or with one whose input the power ceiling would
// overload. Each setting is searched on the air with the live steps (nothing
// is stored in the radio meanwhile), the transmitter off between settings,
// never keyed longer than the profile allows, counted across settings (off,
// cool-down, on again), and
// off on every failure and abort. At the end the tuned block is written, and
// read back, unless the caller asked to review it first.
//
// Abort: the session's Cancel() stops the exchange under way and the job
// then switches the transmitter off with that command's own tries, writes
// nothing and leaves the radio in tuning mode with the values reached in the
// session's image.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autotune/Search.h"
#include "autotune/TuneHistory.h"
#include "autotune/TuningProfile.h"
#include "instruments/Instrument.h"
#include "jobs/Jobs.h"
#include "jobs/RadioSession.h"

namespace trelvik::autotune {

// One setting the job tunes: a band's low or high power code, or the pot.
struct SettingId {
    int band = 0;   // 0..4, F1..F5 (power settings)
    int level = 0;  // 0 low, 1 high (power settings)
    bool vctcxo = false;

    bool operator==(const SettingId&) const = default;
};
// "F2-low", "F5-high", "vctcxo".
std::string SettingName(const SettingId& id);
// Every setting, in the order a tune takes them: F1-low, F1-high, ... F5-high, vctcxo.
std::vector<SettingId> AllSettings();
// "F2-low,F2-high,vctcxo" (case-insensitive), in the order of AllSettings
// whatever the order given; nullopt with `error` for a name that is none or
// one given twice.
std::optional<std::vector<SettingId>> ParseSelection(std::string_view text, std::string& error);

// How one setting ended, with every reading.
struct SettingOutcome {
    SettingId id;
    SettingEnd end = SettingEnd::Fault;
    int before = 0;  // the code or pot the radio had
    int after = 0;   // the one taken (the same as before when none was measured)
    std::optional<double> measured;  // the reading of the value taken: dBm, or Hz of error
    double targetDbm = 0.0;          // power
    double toleranceDb = 0.0;        // power
    double maxErrorHz = 0.0;         // pot
    double testMhz = 0.0;
    std::vector<PowerReading> powerReadings;
    std::vector<PotReading> potReadings;
    std::optional<PotFit> fit;
    std::string why;
    std::chrono::milliseconds took{0};
    // The first reading against the units tuned before (power, with a history).
    std::optional<HistoryCheck> history;
};

// What the job has reached, on the job's thread, for a front end's table.
class AutotuneProgress {
public:
    virtual ~AutotuneProgress() = default;
    virtual void OnSettingStarted(const SettingId& id, std::size_t index, std::size_t count) = 0;
    // A stable reading after a step: dBm for power, Hz of error for the pot.
    virtual void OnReading(const SettingId& id, int value, double reading) = 0;
    virtual void OnSettingEnded(const SettingOutcome& outcome) = 0;
    // Something the user should hear while it runs: a cool-down, a retry.
    virtual void OnNote(const std::string& words) = 0;
};

// The instruments, opened by the caller; one test set may play both roles.
struct AutotuneBench {
    instruments::Instrument* power = nullptr;      // reads rf_power
    instruments::Instrument* frequency = nullptr;  // reads frequency_error, or frequency
};

struct AutotuneOptions {
    bool write = true;   // store the tuned block at the end
    bool verify = true;  // and read it back
    // Saves the block read as a backup before anything changes: true with the
    // backup's name, or false with why it could not be saved.
    std::function<bool(const Block& block, std::string& name, std::string& error)> saveBackup;
    // The units tuned before on the same profile: the first guess of each
    // power setting, and the check of a unit unlike them. None: searched
    // from the radio's own codes alone.
    const TuneHistory* history = nullptr;
};

enum class AutotuneEnd {
    Completed,        // every setting searched; written (and verified) unless review was asked for
    NotStarted,       // an instrument the settings need is missing, cannot take the power, or does not answer
    BackupFailed,     // the block was read but no backup could be saved: nothing changed
    RadioFault,       // the radio failed an exchange
    InstrumentFault,  // an instrument failed mid-tune
    Aborted,          // Cancel()
    WriteFailed,      // the tuned block was not written, or did not read back the same
};
std::string AutotuneEndName(AutotuneEnd end);

struct AutotuneResult {
    AutotuneEnd end = AutotuneEnd::NotStarted;
    std::string message;  // for a person: what ended it
    bool read = false;    // the block was read (before is valid)
    Block before{};
    Block after{};        // the block with the values reached
    std::vector<SettingOutcome> settings;
    std::string backup;   // the backup's name
    JobResult radio;      // RadioFault, WriteFailed: the exchange that failed
    bool written = false; // WriteBlock was acknowledged
    VerifyResult verify;
    // False when a switch-off the radio did not confirm leaves it possibly
    // transmitting.
    bool transmitterOff = true;
    bool inTuningMode = false;  // the job left the radio in tuning mode
    std::string powerIdn;
    std::string frequencyIdn;
    std::chrono::system_clock::time_point started;
    std::chrono::milliseconds took{0};
    // Where the settings' time went: from the first setting's start to the
    // last switch-off (cool-downs left out), and within it the instruments'
    // set-ups and readings (settle and query) and the radio's exchanges of
    // the steps (keying, each code or pot, the switch-offs).
    std::chrono::microseconds tuning{0};
    std::chrono::microseconds measuring{0};
    std::chrono::microseconds exchanging{0};

    // Every setting within tolerance.
    bool AllInTolerance() const;
};

AutotuneResult AutotuneJob(RadioSession& session, const TuningProfile& profile, const std::vector<SettingId>& settings,
                           const AutotuneBench& bench, const AutotuneOptions& options, AutotuneProgress& progress);

// What a setting aims at, for a person: "2.50 W (34.0 dBm) ±0.30 dB" for a
// power setting, "0 Hz ±430 Hz" (the error allowed) for the pot.
std::string TargetWords(const TuningProfile& profile, const SettingId& id);
// The band a setting's readings must end in: dBm for power, Hz of error for
// the pot.
struct ToleranceBand {
    double low = 0.0;
    double high = 0.0;
};
ToleranceBand ToleranceFor(const TuningProfile& profile, const SettingId& id);
// "about 2 min 10 s left": settings done and the time they took give the
// time per setting; "estimating the time left" before the first ends, ""
// once every setting has.
std::string TimeLeftWords(std::size_t done, std::size_t count, std::chrono::milliseconds elapsed);

// The frequency code a test frequency gives (MHz x 16000, truncated), and
// the carrier it stands for.
ChannelCodes ChannelFor(double mhz);
double ChannelCarrierHz(double mhz);

}  // namespace trelvik::autotune
