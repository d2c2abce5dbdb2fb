#pragma once
// The searches of an auto-tune, free of the radio and the instruments: each
// asks a probe to set a value and return the stable reading that follows,
// and decides the next value from the readings so far.
//
// Power: searched on the amplitude (the square root of watts) against the
// code, where an amplifier's curve is nearly straight from its turn-on up to
// where it bends over: a secant, or regula falsi once readings lie on both
// sides of the target, each new code strictly inside the bracket the
// readings have closed, and a bisection whenever the model's steps do not
// halve the bracket. A reading below the carrier threshold after a step down
// is below the amplifier's turn-on: it raises the bracket's lower end. No
// step is more than the largest step from the code the radio has now, and
// none goes to a code the secant on dBm (or, with one reading, the nominal
// curve) predicts above the power ceiling. A prior from the units tuned
// before gives the first code and the slope of the first step. It stops once
// a reading is within tolerance, and always settles on the live reading
// closest to the target.
//
// Reference oscillator: the frequency error over a few pot values, a line
// (then a parabola, once three pots are read) fitted through them, and the
// pot whose fitted error is smallest read, until that pot has been read; it
// settles on the pot whose reading has the smallest error.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trelvik::autotune {

// How one setting's search ended.
enum class SettingEnd {
    InTolerance,     // a reading within tolerance; the closest is taken
    OutOfTolerance,  // the readings closed in on the target without meeting it; the closest is taken
    CannotReach,     // the curve stops short of the target (saturates, or the ceiling or the range ends it)
    NoCarrier,       // nothing measured: cable, attenuator or instrument
    Aborted,         // the user stopped the tune
    Fault,           // the radio or an instrument failed
};

// "in tolerance", "out of tolerance", "cannot reach", ...
std::string SettingEndName(SettingEnd end);

// What a probe brings back after setting a value on the air.
struct Probe {
    enum class Status { Measured, NoCarrier, Fault, Aborted };
    Status status = Status::Measured;
    double value = 0.0;  // dBm for power, Hz of frequency error for the pot
    std::string why;     // not measured: what happened, in words

    static Probe Measured(double value) { return {Status::Measured, value, {}}; }
};
using ProbeFunction = std::function<Probe(int value)>;

struct PowerReading {
    int code = 0;
    double dBm = 0.0;    // -infinity when the instrument had no value at all
    bool dark = false;   // below the carrier threshold: no carrier at this code
};

// What the units tuned before say of a setting (autotune/TuneHistory.h).
struct PowerPrior {
    double code = 0.0;         // the code that met the target, typically
    double amplitudeSlope = 0.0;  // d sqrt(mW) / d code near the target; 0 when unknown
};

struct PowerSearchLimits {
    double targetDbm = 0.0;
    double toleranceDb = 0.3;
    double ceilingDbm = 37.0;
    int maxStep = 8;
    int minCode = 0;
    int maxCode = 63;
    int maxReadings = 12;
    // A keyed radio that reads below this has no carrier at the instrument.
    double noCarrierBelowDbm = 0.0;
    // From the units tuned before: the first code (within the step limit of
    // the radio's own) and the first step's slope.
    std::optional<PowerPrior> prior;
};

// What a search ends with. `best` is, for power, the reading closest to the
// target at or below the ceiling; for the pot, the one with the smallest error.
template <class Reading>
struct SearchResult {
    SettingEnd end = SettingEnd::Fault;
    std::vector<Reading> readings;  // in the order taken
    std::optional<Reading> best;
    std::string why;  // for a person: what ended it
};

using PowerSearchResult = SearchResult<PowerReading>;

PowerSearchResult SearchPowerCode(int startCode, const PowerSearchLimits& limits, const ProbeFunction& probe);

// The nominal slope of an amplifier's output (dB per code) at `code`: a
// saturating curve, used for the first step before two readings exist.
double NominalSlopeDbPerCode(int code);

struct PotReading {
    int pot = 0;
    double errorHz = 0.0;
};

struct PotSearchLimits {
    double maxErrorHz = 470.0;
    int maxStep = 8;
    int minPot = 0;
    int maxPot = 63;
    int maxReadings = 8;
};

// error(pot) = a + b pot + c pot^2 (c is 0 for a line).
struct PotFit {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double At(double pot) const { return a + b * pot + c * pot * pot; }
};

struct PotSearchResult : SearchResult<PotReading> {
    std::optional<PotFit> fit;  // from the readings, when two pots or more were read
};

// `move`, when given, sets a pot without reading it: the search passes over a
// pot it has read before (the step limit holds from the pot the radio has)
// without reading it again. Its Probe's status alone counts.
PotSearchResult SearchPot(int startPot, const PotSearchLimits& limits, const ProbeFunction& probe,
                          const ProbeFunction& move = {});

// Least squares through the readings: a parabola from three distinct pots
// up, a line from two; none below two.
std::optional<PotFit> FitPot(const std::vector<PotReading>& readings);

}  // namespace trelvik::autotune
