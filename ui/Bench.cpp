/*
 * Works out the power that reaches each instrument on the bench and words a refusal when one
 * cannot take it, and keeps the live reading in step with the bench and the transmitter. The free
 * function does the check; Bench supplies it with the description and the profiles. ReloadProfiles
 * and Replace hand both on to the live reading. AfterStep looks only at the atomic flag, which the
 * constructor and Replace set from the description.
 */
#include "ui/Bench.h"

#include <cmath>

namespace trelvik {

using namespace instruments;

namespace {

double WattsToDbm(double watts)
{
    return 10.0 * std::log10(watts * 1000.0);
}

std::string Dbm(double dbm)
{
    return FormatNumber(dbm, 1, true) + " dBm";
}

}  // namespace

std::string KeyingRefusal(const BenchDescription& bench, const ProfileSet& profiles, int level)
{
    // Any level but 0 counts as high, so an unknown one is held to the larger power and the index
    // stays inside the two-entry table.
    const int clamped = level == 0 ? 0 : kHighestLevel;
    const double watts = kMostWattsAtLevel[clamped];
    const double radioDbm = WattsToDbm(watts);
    std::string refusal;
    for (BenchRole role : kBenchRoles) {
        const BenchInstrument& entry = bench[role];
        if (!entry.OnBench()) continue;
        const std::string name(BenchRoleName(role));
        const Profile* profile = profiles.Find(entry.profileId);
        if (!profile) {
            refusal += name + " (" + entry.resource + "): its profile \"" + entry.profileId +
                       "\" is not found, so what it takes is not known.\r\n";
            continue;
        }
        // Compared as shown, to a tenth of a dB, so the box never refuses a
        // power that it shows at the limit.
        const double atInstrument = std::round((radioDbm - entry.pathLossDb) * 10.0) / 10.0;
        // At 5 W the radio gives 36.99 dBm; 30 dB of loss leaves 6.99, rounded to 7.0, which
        // passes for an instrument that takes 7.0 and is refused for one that takes 6.9.
        if (atInstrument <= profile->maxInputDbm) continue;
        refusal += name + " (" + profile->name + ") takes at most " + Dbm(profile->maxInputDbm) + "; the radio's " +
                   FormatNumber(watts, 1, true) + " W (" + Dbm(radioDbm) + ") at " +
                   (clamped == 0 ? "low" : "high") + " power, less the " + FormatNumber(entry.pathLossDb, 1, true) +
                   " dB path loss, would put " + Dbm(atInstrument) + " into it.\r\n";
    }
    if (refusal.empty()) return {};
    return "The test transmitter stays off.\r\n\r\n" + refusal +
           "\r\nAdd attenuation between the radio and the instrument, or change the bench in "
           "Tools > Bench instruments.";
}

Bench::Bench(Settings settings, LiveReading::Show show, LiveReading::Note note, LiveReading::Record record)
    : settings_(std::move(settings)), reading_(std::move(show), std::move(note), std::move(record))
{
    if (!settings_.file.empty()) description_ = LoadBenchDescription(settings_.file);
    hasInstruments_ = !description_.Empty();
    // Profiles are read only for a bench that has instruments; the dialog
    // reads them when it opens.
    if (!description_.Empty()) ReloadProfiles();
}

void Bench::ReloadProfiles()
{
    profiles_ = LoadProfiles(settings_.profileFolders);
    reading_.Configure(description_, profiles_);
}

bool Bench::Replace(const BenchDescription& description, std::error_code& error)
{
    error.clear();
    description_ = description;
    hasInstruments_ = !description_.Empty();
    reading_.Configure(description_, profiles_);
    // With no instruments AfterStep returns before its own Clear, so a reading still on show has
    // to be removed here.
    if (description_.Empty()) reading_.Clear();
    if (settings_.file.empty()) return true;
    return SaveBenchDescription(settings_.file, description_, error);
}

std::string Bench::KeyingRefusal(int level) const
{
    if (description_.Empty()) return {};
    return trelvik::KeyingRefusal(description_, profiles_, level);
}

void Bench::AfterStep(bool transmitterOn, double carrierHz, bool channelKnown)
{
    if (!hasInstruments_) return;
    if (transmitterOn) {
        reading_.Measure(carrierHz, Clock::now(), channelKnown);
    } else {
        reading_.Clear();
    }
}

}  // namespace trelvik
