#include "autotune/Search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

namespace trelvik::autotune {
namespace {

std::string Format(const char* format, double value)
{
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string WattsWithUnit(double dBm) { return Format("%.2f W", std::pow(10.0, dBm / 10.0) / 1000.0); }

// Below this a secant says the curve is flat: the amplifier has saturated
// (or the code does nothing), and a secant would fly off.
constexpr double kFlatDbPerCode = 0.01;
// The early "cannot reach" is taken only where the curve is this flat: there
// it is concave, so the secant through two readings lies above the curve
// beyond them, and a target above that line cannot be met.
constexpr double kSaturatedDbPerCode = 0.1;

// A pot that moves the carrier by less than this per step does nothing a
// search can use.
constexpr double kFlatHzPerPot = 0.1;
// A counter's reading of one carrier scatters by about this much.
constexpr double kPotNoiseHz = 2.0;

int RoundToInt(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

std::string SettingEndName(SettingEnd end)
{
    switch (end) {
    case SettingEnd::InTolerance: return "in tolerance";
    case SettingEnd::OutOfTolerance: return "out of tolerance";
    case SettingEnd::CannotReach: return "cannot reach";
    case SettingEnd::NoCarrier: return "no carrier";
    case SettingEnd::Aborted: return "aborted";
    case SettingEnd::Fault: return "fault";
    }
    return "fault";
}

double NominalSlopeDbPerCode(int code)
{
    // 10 log10(1 - exp(-code / knee)) differentiated; the knee of a typical
    // amplifier's control curve, in codes.
    constexpr double kKnee = 16.0;
    const double c = std::max(code, 1);
    const double e = std::exp(-c / kKnee);
    return 10.0 / std::log(10.0) * e / (kKnee * (1.0 - e));
}

namespace {

// The amplitude, sqrt(mW), of a power in dBm: against the code it is nearly
// straight from an amplifier's turn-on (where power rises with the square of
// the drive) up to where the curve bends over.
double Amplitude(double dBm) { return std::pow(10.0, dBm / 20.0); }

// With one reading and no history, the first step takes the amplitude as
// rising with this power of the code from the last dark code (or code 0):
// the power in proportion to the code, as a saturating or a nearly linear
// stage has it at the bottom; a square-law stage (1) is then met from below
// and closed in on by the secant.
constexpr double kNominalAmplitudeExponent = 0.5;
// How much the first step from one reading (no dark code below it, no
// history) goes by that curve rather than by the nominal saturating curve
// on dBm: over three curve shapes and targets across 10-90 % of saturation
// 0.7 takes the fewest readings short of costing the gentle top of a
// saturating curve more than a twentieth of a reading.
constexpr double kProportionalWeight = 0.7;

}  // namespace

PowerSearchResult SearchPowerCode(int startCode, const PowerSearchLimits& limits, const ProbeFunction& probe)
{
    PowerSearchResult result;
    std::set<int> measured;
    int ceilingCode = limits.maxCode + 1;  // codes from here up are out of bounds
    const double targetAmplitude = Amplitude(limits.targetDbm);
    const auto live = [&] {
        std::vector<PowerReading> out;
        for (const PowerReading& r : result.readings) {
            if (!r.dark) out.push_back(r);
        }
        return out;
    };
    const auto closest = [&] {
        std::optional<PowerReading> best;
        for (const PowerReading& r : result.readings) {
            if (r.dark || r.dBm > limits.ceilingDbm) continue;
            if (!best || std::abs(r.dBm - limits.targetDbm) < std::abs(best->dBm - limits.targetDbm)) best = r;
        }
        return best;
    };
    const auto bestWords = [&] {
        const auto best = closest();
        return best ? "best reached " + WattsWithUnit(best->dBm) + " at code " + std::to_string(best->code) : std::string();
    };
    const auto end = [&](SettingEnd how, std::string why) {
        result.end = how;
        result.best = closest();
        result.why = std::move(why);
        return result;
    };

    // A code outside the range (a radio may hold any byte) says nothing of
    // where the power is: the search starts low, one step up from the bottom.
    const bool startInRange = startCode >= limits.minCode && startCode <= limits.maxCode;
    int code = startInRange ? startCode : std::min(limits.minCode + limits.maxStep, limits.maxCode);
    // The units tuned before say where the target is: the first reading
    // there, as far as one step from the radio's own code allows.
    if (startInRange && limits.prior) {
        code = std::clamp(RoundToInt(limits.prior->code), std::max(limits.minCode, startCode - limits.maxStep),
                          std::min(limits.maxCode, startCode + limits.maxStep));
    }
    std::vector<int> widths;  // the bracket's width after each reading, once closed on both sides
    int lastSide = 0;         // -1 the last reading fell below the target, +1 above
    int sameSide = 0;         // how many readings in a row fell on that side
    while (true) {
        const Probe p = probe(code);
        if (p.status == Probe::Status::Aborted) return end(SettingEnd::Aborted, p.why.empty() ? "stopped" : p.why);
        if (p.status == Probe::Status::Fault) return end(SettingEnd::Fault, p.why);
        const bool dark = p.status == Probe::Status::NoCarrier || p.value < limits.noCarrierBelowDbm;
        const double value = p.status == Probe::Status::NoCarrier ? -std::numeric_limits<double>::infinity() : p.value;
        const std::vector<PowerReading> before = live();
        result.readings.push_back({code, value, dark});
        measured.insert(code);
        if (dark) {
            if (before.empty()) {
                // An amplifier may stay dark at its lowest codes: one step up
                // is tried before the carrier is called missing.
                if (result.readings.size() == 1 && code < limits.maxCode) {
                    code = std::min(code + limits.maxStep, limits.maxCode);
                    continue;
                }
                return end(SettingEnd::NoCarrier, "no carrier measured" +
                                                      (p.why.empty() ? std::string() : " (" + p.why + ")") +
                                                      ": check the cable, the attenuator and the instrument");
            }
            // Dark above a code that gave power: the carrier went away.
            const auto lit = std::min_element(before.begin(), before.end(),
                                              [](const PowerReading& a, const PowerReading& b) { return a.code < b.code; });
            if (code > lit->code) {
                return end(SettingEnd::NoCarrier, "no carrier measured" +
                                                      (p.why.empty() ? std::string() : " (" + p.why + ")") +
                                                      " at code " + std::to_string(code) + " after " + WattsWithUnit(lit->dBm) + " at code " +
                                                      std::to_string(lit->code) +
                                                      ": the carrier went away; check the cable, the attenuator "
                                                      "and the instrument");
            }
            // Below the amplifier's turn-on: the bracket's lower end, no verdict.
        } else {
            if (std::abs(value - limits.targetDbm) <= limits.toleranceDb) return end(SettingEnd::InTolerance, "");
            if (value > limits.ceilingDbm) ceilingCode = std::min(ceilingCode, code);
        }
        // The side of the target a live reading fell on, for the Illinois
        // rule; a dark reading is no regula falsi step.
        const int side = dark ? 0 : value < limits.targetDbm ? -1 : 1;
        sameSide = side != 0 && side == lastSide ? sameSide + 1 : 1;
        lastSide = side;
        if (static_cast<int>(result.readings.size()) >= limits.maxReadings) {
            return end(SettingEnd::OutOfTolerance, "no reading within tolerance after " +
                                                       std::to_string(result.readings.size()) + " readings");
        }

        // The bracket: the highest code read below the target (or dark) and
        // the lowest read above it (an amplifier's power rises with its code).
        int below = limits.minCode - 1;
        int above = limits.maxCode + 1;
        std::optional<PowerReading> belowReading;
        std::optional<PowerReading> aboveReading;
        for (const PowerReading& r : result.readings) {
            if (r.dark || r.dBm < limits.targetDbm) {
                if (r.code > below) {
                    below = r.code;
                    belowReading = r;
                }
            } else if (r.code < above) {
                above = r.code;
                aboveReading = r;
            }
        }
        const int allowedMax = std::min(limits.maxCode, ceilingCode - 1);
        const int low = std::max({below + 1, limits.minCode, code - limits.maxStep});
        const int high = std::min({above - 1, allowedMax, code + limits.maxStep});

        // The secant on dBm through the two live readings closest to the
        // target (with distinct codes); one reading alone takes the nominal
        // slope. It bounds every step by the power ceiling.
        std::vector<PowerReading> byDistance = live();
        std::stable_sort(byDistance.begin(), byDistance.end(), [&](const PowerReading& a, const PowerReading& b) {
            return std::abs(a.dBm - limits.targetDbm) < std::abs(b.dBm - limits.targetDbm);
        });
        const PowerReading ref = byDistance.front();
        double slope = NominalSlopeDbPerCode(ref.code);
        std::optional<PowerReading> second;
        for (std::size_t i = 1; i < byDistance.size(); ++i) {
            if (byDistance[i].code != ref.code) {
                second = byDistance[i];
                slope = (ref.dBm - second->dBm) / (ref.code - second->code);
                break;
            }
        }

        // Saturated below the target: the two highest codes read, flat, and
        // their secant still short of the target at the highest code allowed.
        std::vector<PowerReading> byCode = byDistance;
        std::sort(byCode.begin(), byCode.end(), [](const PowerReading& a, const PowerReading& b) { return a.code > b.code; });
        if (below >= limits.minCode && above > limits.maxCode && byCode.size() >= 2 &&
            byCode[0].code - byCode[1].code >= 2) {
            const double topSlope = (byCode[0].dBm - byCode[1].dBm) / (byCode[0].code - byCode[1].code);
            const double atTop = byCode[0].dBm + std::max(topSlope, 0.0) * (allowedMax - byCode[0].code);
            if (topSlope < kSaturatedDbPerCode && atTop < limits.targetDbm - limits.toleranceDb) {
                const std::string best = bestWords();
                return end(SettingEnd::CannotReach, "the output saturates below the target: at most about " +
                                                        WattsWithUnit(atTop) + (best.empty() ? "" : ", " + best));
            }
        }

        if (low > high) {
            if (below >= allowedMax) {
                return end(SettingEnd::CannotReach,
                           (allowedMax < limits.maxCode ? "the power ceiling stops it below the target; "
                                                        : "the highest code stays below the target; ") + bestWords());
            }
            if (above <= limits.minCode) {
                return end(SettingEnd::CannotReach, "the lowest code stays above the target; " + bestWords());
            }
            if (belowReading && belowReading->dark && above == below + 1) {
                return end(SettingEnd::OutOfTolerance,
                           "the amplifier turns on above code " + std::to_string(below) +
                               " with more than the target; " + bestWords());
            }
            return end(SettingEnd::OutOfTolerance, "no code between the readings meets the target; " + bestWords());
        }

        // The model's code, on the amplitude.
        double next;
        bool flat = false;
        if (belowReading && aboveReading && !belowReading->dark) {
            // Closed on both sides: regula falsi between the bracket's ends.
            // Illinois: an end kept while the readings fell twice on the
            // other side counts half.
            double lowAmplitude = Amplitude(belowReading->dBm);
            double highAmplitude = Amplitude(aboveReading->dBm);
            if (sameSide >= 2 && lastSide < 0) highAmplitude = targetAmplitude + (highAmplitude - targetAmplitude) / 2.0;
            if (sameSide >= 2 && lastSide > 0) lowAmplitude = targetAmplitude - (targetAmplitude - lowAmplitude) / 2.0;
            next = below + (targetAmplitude - lowAmplitude) / (highAmplitude - lowAmplitude) * (above - below);
        } else if (second) {
            const double amplitudeSlope = (Amplitude(ref.dBm) - Amplitude(second->dBm)) / (ref.code - second->code);
            flat = slope < kFlatDbPerCode || amplitudeSlope <= 0.0;
            next = flat ? 0.0 : ref.code + (targetAmplitude - Amplitude(ref.dBm)) / amplitudeSlope;
        } else if (belowReading && belowReading->dark) {
            // A dark code below one live reading: the nominal curve from no
            // amplitude there.
            next = below + std::pow(targetAmplitude / Amplitude(ref.dBm), 1.0 / kNominalAmplitudeExponent) *
                               (ref.code - below);
        } else if (limits.prior && limits.prior->amplitudeSlope > 0.0) {
            next = ref.code + (targetAmplitude - Amplitude(ref.dBm)) / limits.prior->amplitudeSlope;
        } else if (ref.code > 0) {
            // Two nominal curves, neither right for every amplifier: the
            // power in proportion to the code, and the saturating curve on
            // dBm; their codes weighed together.
            const double proportional =
                ref.code * std::pow(targetAmplitude / Amplitude(ref.dBm), 1.0 / kNominalAmplitudeExponent);
            const double saturating = ref.code + (limits.targetDbm - ref.dBm) / slope;
            next = kProportionalWeight * proportional + (1.0 - kProportionalWeight) * saturating;
        } else {
            next = ref.code + (limits.targetDbm - ref.dBm) / slope;
        }
        // The safeguard: once closed on both sides, a bisection whenever the
        // last two readings did not halve the bracket.
        if (below >= limits.minCode && above <= limits.maxCode) {
            widths.push_back(above - below);
            if (widths.size() >= 3 && 2 * widths.back() > widths[widths.size() - 3]) {
                next = below + (above - below) / 2.0;
                widths.clear();
            }
        }
        if (flat) {
            // Flat or falling: walk towards the target by the largest step.
            next = ref.dBm < limits.targetDbm ? code + limits.maxStep : code - limits.maxStep;
        } else if (slope >= kFlatDbPerCode) {
            // Never a code the dBm secant predicts above the ceiling; where
            // the curve bends over (it does), the line lies above it, so this
            // errs on the safe side.
            const double ceilingAt = ref.code + (limits.ceilingDbm - ref.dBm) / slope;
            next = std::min(next, std::floor(ceilingAt));
        }
        // A nearly flat line may fly far off: no further than the range.
        if (!std::isfinite(next)) next = ref.dBm < limits.targetDbm ? limits.maxCode : limits.minCode;
        next = std::clamp(next, limits.minCode - 1.0, limits.maxCode + 1.0);
        int candidate = std::clamp(RoundToInt(next), low, high);
        if (measured.contains(candidate)) {
            // The nearest code not read yet, towards the target.
            const int direction = ref.dBm < limits.targetDbm ? 1 : -1;
            int tried = candidate;
            while (tried >= low && tried <= high && measured.contains(tried)) tried += direction;
            if (tried < low || tried > high) {
                tried = candidate;
                while (tried >= low && tried <= high && measured.contains(tried)) tried -= direction;
            }
            if (tried < low || tried > high) {
                const std::string best = bestWords();
                return end(SettingEnd::OutOfTolerance,
                           "no code left between the readings; " + (best.empty() ? std::string("none reached") : best));
            }
            candidate = tried;
        }
        code = candidate;
    }
}

namespace {

std::optional<PotFit> FitPolynomial(const std::vector<PotReading>& readings, bool allowParabola)
{
    std::set<int> pots;
    for (const PotReading& r : readings) pots.insert(r.pot);
    if (pots.size() < 2) return std::nullopt;
    // Normal equations, centred on the mean pot for a well-conditioned system.
    double mean = 0.0;
    for (const PotReading& r : readings) mean += r.pot;
    mean /= static_cast<double>(readings.size());
    const bool quadratic = allowParabola && pots.size() >= 3;
    const int n = quadratic ? 3 : 2;
    double m[3][4] = {};
    for (const PotReading& r : readings) {
        const double x = r.pot - mean;
        const double powers[3] = {1.0, x, x * x};
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) m[i][j] += powers[i] * powers[j];
            m[i][3] += powers[i] * r.errorHz;
        }
    }
    // Gauss-Jordan with partial pivoting.
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int row = col + 1; row < n; ++row) {
            if (std::abs(m[row][col]) > std::abs(m[pivot][col])) pivot = row;
        }
        if (std::abs(m[pivot][col]) < 1e-12) return std::nullopt;
        if (pivot != col) {
            for (int k = 0; k < 4; ++k) std::swap(m[col][k], m[pivot][k]);
        }
        for (int row = 0; row < n; ++row) {
            if (row == col) continue;
            const double factor = m[row][col] / m[col][col];
            for (int k = col; k < 4; ++k) m[row][k] -= factor * m[col][k];
        }
    }
    const double a0 = m[0][3] / m[0][0];
    const double b0 = m[1][3] / m[1][1];
    const double c0 = quadratic ? m[2][3] / m[2][2] : 0.0;
    // Back from x = pot - mean to the pot itself.
    PotFit fit;
    fit.c = c0;
    fit.b = b0 - 2.0 * c0 * mean;
    fit.a = a0 - b0 * mean + c0 * mean * mean;
    return fit;
}

// A parabola from pots close together flies off beyond them: the search
// takes a line until the pots read span two steps.
std::optional<PotFit> FitLine(const std::vector<PotReading>& readings) { return FitPolynomial(readings, false); }

}  // namespace

std::optional<PotFit> FitPot(const std::vector<PotReading>& readings) { return FitPolynomial(readings, true); }

PotSearchResult SearchPot(int startPot, const PotSearchLimits& limits, const ProbeFunction& probe,
                          const ProbeFunction& move)
{
    PotSearchResult result;
    std::set<int> measured;
    const auto smallest = [&] {
        std::optional<PotReading> best;
        for (const PotReading& r : result.readings) {
            if (!best || std::abs(r.errorHz) < std::abs(best->errorHz)) best = r;
        }
        return best;
    };
    const auto end = [&](SettingEnd how, std::string why) {
        result.end = how;
        result.best = smallest();
        result.fit = FitPot(result.readings);
        result.why = std::move(why);
        return result;
    };
    const auto settle = [&]() {
        const auto best = smallest();
        if (best && std::abs(best->errorHz) <= limits.maxErrorHz) return end(SettingEnd::InTolerance, "");
        const std::string words =
            best ? "smallest error " + Format("%.0f Hz", best->errorHz) + " at pot " + std::to_string(best->pot) : "";
        if (best && (best->pot == limits.minPot || best->pot == limits.maxPot)) {
            return end(SettingEnd::CannotReach, "the pot reaches the end of its range; " + words);
        }
        return end(SettingEnd::OutOfTolerance, words);
    };

    int pot = std::clamp(startPot, limits.minPot, limits.maxPot);
    while (true) {
        const Probe p = probe(pot);
        if (p.status == Probe::Status::Aborted) return end(SettingEnd::Aborted, p.why.empty() ? "stopped" : p.why);
        if (p.status == Probe::Status::Fault) return end(SettingEnd::Fault, p.why);
        if (p.status == Probe::Status::NoCarrier) {
            return end(SettingEnd::NoCarrier, "no carrier measured" + (p.why.empty() ? std::string() : " (" + p.why + ")") +
                                                  ": check the cable, the attenuator and the instrument");
        }
        result.readings.push_back({pot, p.value});
        measured.insert(pot);
        if (static_cast<int>(result.readings.size()) >= limits.maxReadings) return settle();

        int next;
        const auto fit = FitPot(result.readings);
        if (!fit) {
            // One reading: a step as large as allowed, inwards from an end.
            next = pot + limits.maxStep <= limits.maxPot ? pot + limits.maxStep : pot - limits.maxStep;
            next = std::clamp(next, limits.minPot, limits.maxPot);
            if (next == pot) return settle();
        } else {
            const auto [lowest, highest] = std::minmax_element(
                result.readings.begin(), result.readings.end(),
                [](const PotReading& a, const PotReading& b) { return a.pot < b.pot; });
            // A pot that moves the frequency by less than this over the span
            // read does nothing a search can use.
            if (std::abs(fit->At(highest->pot) - fit->At(lowest->pot)) < kFlatHzPerPot * (highest->pot - lowest->pot)) {
                const auto best = smallest();
                if (best && std::abs(best->errorHz) <= limits.maxErrorHz) return end(SettingEnd::InTolerance, "");
                return end(SettingEnd::CannotReach, "the pot does not move the frequency");
            }
            // Within half a pot step of zero (and the readings' noise): no
            // pot can do better.
            const auto best = smallest();
            const double slope = std::abs(fit->b + 2.0 * fit->c * best->pot);
            if (std::abs(best->errorHz) <= slope / 2.0 + kPotNoiseHz) return settle();
            // The pot whose fitted error is smallest over the whole range,
            // approached by steps no larger than allowed; a step may pass
            // over a pot read before, which is then read again.
            const PotFit& use = highest->pot - lowest->pot >= 2 * limits.maxStep ? *fit : *FitLine(result.readings);
            int goal = pot;
            for (int candidate = limits.minPot; candidate <= limits.maxPot; ++candidate) {
                if (std::abs(use.At(candidate)) < std::abs(use.At(goal)) - 1e-9) goal = candidate;
            }
            next = std::clamp(goal, pot - limits.maxStep, pot + limits.maxStep);
            if (next == pot || (next == goal && measured.contains(goal))) return settle();
            // Over a pot read before, without reading it again.
            while (move && next != goal && measured.contains(next)) {
                const Probe moved = move(next);
                if (moved.status == Probe::Status::Aborted) {
                    return end(SettingEnd::Aborted, moved.why.empty() ? "stopped" : moved.why);
                }
                if (moved.status != Probe::Status::Measured) return end(SettingEnd::Fault, moved.why);
                pot = next;
                next = std::clamp(goal, pot - limits.maxStep, pot + limits.maxStep);
            }
            if (next == goal && measured.contains(goal)) return settle();
        }
        pot = next;
    }
}

}  // namespace trelvik::autotune
