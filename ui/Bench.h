#pragma once
// The window's bench: the instruments of the bench description with their
// profiles, whether the radio may be keyed into them, and the live reading
// of the carrier beside the status line. With no instrument on the bench it
// does nothing: the window is as it was without one.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "instruments/Profile.h"
#include "storage/BenchDescription.h"
#include "ui/LiveReading.h"

namespace trelvik {

// The most a UHF portable puts out at each power level (0 low, 1 high),
// whatever its power-amplifier voltage: what an instrument must take when
// the radio keys.
inline constexpr double kMostWattsAtLevel[2] = {2.0, 5.0};
// PTT Toggle keys the radio at the level it was last set up for, which the
// window does not know after a read: taken as high power.
inline constexpr int kHighestLevel = 1;

// The words of the box that refuses to key the radio into the bench, or ""
// when every instrument on it takes the radio's most power at `level` after
// its path loss. An instrument whose profile is not found is refused too:
// what it takes is not known.
std::string KeyingRefusal(const BenchDescription& bench, const instruments::ProfileSet& profiles, int level);

class Bench {
public:
    struct Settings {
        std::filesystem::path file;  // empty: no bench is kept (tests)
        std::vector<std::filesystem::path> profileFolders;
    };

    Bench(Settings settings, LiveReading::Show show, LiveReading::Note note, LiveReading::Record record = {});

    const BenchDescription& Description() const { return description_; }
    const instruments::ProfileSet& Profiles() const { return profiles_; }
    // The profile folders read again (the dialog opens: a profile dropped
    // in meanwhile is offered).
    void ReloadProfiles();
    const Settings& GetSettings() const { return settings_; }

    // The bench from the dialog: kept in the file, and used from the next
    // reading on. False with `error` when the file could not be written (the
    // bench is used all the same).
    bool Replace(const BenchDescription& description, std::error_code& error);

    std::string KeyingRefusal(int level) const;

    // After a job that may have changed the carrier (on the job's worker):
    // a reading while the transmitter is on, the line cleared when it is off.
    // `channelKnown` false: the radio keys on a test channel the tool has not
    // set (a PTT press before any step): no frequency error is worked out.
    void AfterStep(bool transmitterOn, double carrierHz, bool channelKnown = true);
    // The window closes: no more readings.
    void Stop() { reading_.Clear(); }

private:
    Settings settings_;
    // The window's thread's; the worker only asks whether there is a bench.
    BenchDescription description_;
    std::atomic<bool> hasInstruments_{false};
    instruments::ProfileSet profiles_;
    LiveReading reading_;
};

}  // namespace trelvik
