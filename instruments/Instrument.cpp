/*
 * Turns an instrument's replies into readings at the radio's antenna port. Measure waits out the
 * settle time and calls ReadOnce until two readings agree; ReadOnce queries, parses, converts
 * through ToCanonical and corrects a power for the path loss. An outcome that holds no Value ends
 * the exchange and is passed up. When an answer is missing or cannot be parsed, Failure first
 * looks in the instrument's error queue for a better explanation.
 */
#include "instruments/Instrument.h"

#include "instruments/IdnPattern.h"

#include <cmath>
#include <thread>

namespace trelvik::instruments {
namespace {

// Only ASCII letters are folded: taking 32 from 'm' (109) gives 'M' (77).
bool SameUnit(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

// 0.0 means the unit is no frequency; ToCanonical tests for it before multiplying.
double FrequencyFactor(std::string_view unit) {
    if (SameUnit(unit, "kHz")) return 1e3;
    if (SameUnit(unit, "MHz")) return 1e6;
    if (SameUnit(unit, "GHz")) return 1e9;
    if (SameUnit(unit, "Hz")) return 1.0;
    return 0.0;
}

// watts must be above zero, which both callers check first: 1 W gives 30 dBm.
double WattsToDbm(double watts) { return 10.0 * std::log10(watts * 1000.0); }

}  // namespace

InstrumentOutcome ToCanonical(MeasurementKind kind, const MeasurementProfile& measurement, const Value& reply) {
    // A unit the instrument wrote itself wins over the profile's, when it
    // is one of the kind's units ("MHZ" from a counter set to MHz).
    std::string unit = measurement.unit;
    // Case is ignored in the match, but the list's spelling is kept because the power branch
    // compares exactly. A unit of the other kind, such as Hz for a power, ends as Malformed.
    if (!reply.unit.empty()) {
        for (std::string_view known : {"dBm", "W", "mW", "Hz", "kHz", "MHz", "GHz"})
            if (SameUnit(reply.unit, known)) unit = std::string(known);
    }
    double number = reply.number * measurement.scale;
    if (kind == MeasurementKind::RfPower) {
        if (unit == "dBm") return Value{number, "dBm"};
        // A unit that is no power becomes NaN, which the negated comparison catches together with
        // zero and negative watts. 250 mW becomes 0.25 W, then about 23.98 dBm.
        double watts = unit == "mW" ? number / 1000.0 : unit == "W" ? number : std::nan("");
        if (!(watts > 0.0)) return Malformed{FormatNumber(reply.number, 6, false) + " " + reply.unit};
        return Value{WattsToDbm(watts), "dBm"};
    }
    double factor = FrequencyFactor(unit);
    if (factor == 0.0) return Malformed{FormatNumber(reply.number, 6, false) + " " + reply.unit};
    return Value{number * factor, "Hz"};
}

OpenedInstrument Instrument::Open(const Resource& resource, const Profile& profile, const InstrumentOptions& options) {
    OpenedInstrument opened;
    OpenResult link = OpenTransport(resource, profile.serial, options.connectTimeout);
    if (!link.transport) {
        opened.error = resource.text + ": " + link.error;
        return opened;
    }
    opened.instrument = std::make_unique<Instrument>(std::move(link.transport), profile, options);
    return opened;
}

// port_ is built from *transport_, so transport_ must stay declared before it: members are
// initialised in the order of the class, not of this list.
Instrument::Instrument(std::unique_ptr<Transport> transport, Profile profile, InstrumentOptions options)
    : transport_(std::move(transport)), port_(*transport_), profile_(std::move(profile)), options_(options) {}

InstrumentOutcome Instrument::Identify(std::string* idn) {
    std::string reply;
    InstrumentOutcome outcome = port_.Identify(options_.commandTimeout, reply);
    if (!std::holds_alternative<Value>(outcome)) return outcome;
    // Handed out before the match, so the caller has the reply even when it is refused.
    if (idn) *idn = reply;
    std::string why;
    std::unique_ptr<IdnPattern> pattern = IdnPattern::Compile(profile_.idnPattern, why);
    // A pattern that never passed the loader.
    if (!pattern) return Refused{"the profile " + profile_.id + "'s identify.pattern cannot be matched: " + why};
    if (!pattern->SearchIn(reply))
        return Refused{"the instrument answers \"" + reply + "\", which is not a " + profile_.name + " (profile " +
                       profile_.id + ")"};
    return Value{};
}

InstrumentOutcome Instrument::SetUp(double carrierHz) {
    // *CLS empties the error queue first, so that the errors drained at the end come from this
    // set-up.
    InstrumentOutcome sent = port_.Send("*CLS", options_.commandTimeout);
    if (!std::holds_alternative<Value>(sent)) return sent;
    for (const std::string& command : ExpandSetup(profile_, carrierHz)) {
        sent = port_.Send(command, options_.commandTimeout);
        if (!std::holds_alternative<Value>(sent)) return sent;
    }
    InstrumentOutcome failure = Value{};
    std::vector<InstrumentError> errors = port_.DrainErrors(options_.commandTimeout, &failure);
    if (!errors.empty()) return errors.front();
    return failure;
}

InstrumentOutcome Instrument::Failure(InstrumentOutcome outcome, std::chrono::milliseconds timeout) {
    // The instrument's own words explain a missing or odd answer best (an
    // unknown command, a setting conflict); a lost link has none to give.
    if (!std::holds_alternative<NoAnswer>(outcome) && !std::holds_alternative<Malformed>(outcome)) return outcome;
    std::vector<InstrumentError> errors = port_.DrainErrors(timeout);
    if (!errors.empty()) return errors.front();
    return outcome;
}

InstrumentOutcome Instrument::ReadOnce(MeasurementKind kind) {
    auto it = profile_.measurements.find(kind);
    if (it == profile_.measurements.end())
        return Refused{"the profile " + profile_.id + " offers no " + std::string(MeasurementName(kind)) + " measurement"};
    const MeasurementProfile& measurement = it->second;
    std::string reply;
    InstrumentOutcome asked = port_.Query(measurement.query, measurement.timeout, reply);
    if (!std::holds_alternative<Value>(asked)) return Failure(asked, measurement.timeout);
    InstrumentOutcome reading = ParseReading(reply, measurement.field);
    if (auto* value = std::get_if<Value>(&reading)) {
        reading = ToCanonical(kind, measurement, *value);
        if (auto* canonical = std::get_if<Value>(&reading); canonical && kind == MeasurementKind::RfPower) {
            // The sensor's floor, where it is: not a power at the radio.
            if (canonical->number < measurement.floorDbm) return NoCarrier{};
            // The floor is compared before this, as it belongs to the sensor. A sensor that reads
            // 7 dBm behind 30 dB of loss means 37 dBm at the radio.
            canonical->number += options_.pathLossDb;
        }
        return reading;
    }
    return Failure(reading, measurement.timeout);
}

InstrumentOutcome Instrument::Measure(MeasurementKind kind, Clock::time_point changed) {
    auto it = profile_.measurements.find(kind);
    // ReadOnce words the refusal, and no time is spent settling.
    if (it == profile_.measurements.end()) return ReadOnce(kind);
    const MeasurementProfile& measurement = it->second;
    // Some platforms' sleeps end up to a timer tick early (Windows rounds to
    // its tick): a reading taken then would still be the previous setting's.
    const Clock::time_point settled = changed + measurement.settle;
    while (Clock::now() < settled && !transport_->Cancelled()) std::this_thread::sleep_until(SliceEnd(settled));
    if (transport_->Cancelled()) return LinkLost{kCancelledWords};
    std::vector<double> readings;
    // Each reading is compared with the one just before it: with a tolerance of 0.1, the readings
    // 36.0, 36.5 and 36.55 return 36.55. NoCarrier or a failure ends the loop at once, and a
    // maxReads of 1 never settles, having nothing to compare.
    for (int i = 0; i < measurement.maxReads; ++i) {
        InstrumentOutcome reading = ReadOnce(kind);
        auto* value = std::get_if<Value>(&reading);
        if (!value) return reading;
        if (!readings.empty() && std::fabs(value->number - readings.back()) <= measurement.tolerance) return reading;
        readings.push_back(value->number);
    }
    return Unsettled{readings};
}

// The reverse of ReadOnce's correction: 50 W is about 47 dBm, and 30 dB of loss leaves 17 dBm,
// which a maxInputDbm of 20 allows. Zero or negative power has no logarithm, so it is answered
// first.
bool Instrument::MayTake(double powerAtAntennaW) const {
    if (!(powerAtAntennaW > 0.0)) return true;
    return WattsToDbm(powerAtAntennaW) - options_.pathLossDb <= profile_.maxInputDbm;
}

}  // namespace trelvik::instruments
