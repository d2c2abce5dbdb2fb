#pragma once
// One bench instrument: opened by resource and profile, identified, set up
// for the carrier, and read as a stable value at the radio's antenna port.

#include <chrono>
#include <memory>
#include <string>

#include "instruments/Profile.h"
#include "instruments/Resource.h"
#include "instruments/Scpi.h"
#include "instruments/Transport.h"

namespace trelvik::instruments {

struct InstrumentOptions {
    // Loss between the radio's antenna port and this instrument (dB, >= 0):
    // readings are given at the radio, limits are checked at the instrument.
    double pathLossDb = 0.0;
    std::chrono::milliseconds connectTimeout{3000};
    // For *IDN?, the set-up commands and the error queue.
    std::chrono::milliseconds commandTimeout{2000};
};

class Instrument;
struct OpenedInstrument {
    std::unique_ptr<Instrument> instrument;
    std::string error;
};

class Instrument {
public:
    static OpenedInstrument Open(const Resource& resource, const Profile& profile, const InstrumentOptions& options);
    Instrument(std::unique_ptr<Transport> transport, Profile profile, InstrumentOptions options);

    // *IDN? matched against the profile's pattern: Value (the reply in
    // `idn`), Refused when another instrument answers, or the failure.
    InstrumentOutcome Identify(std::string* idn = nullptr);
    // *CLS, the profile's set-up for this carrier, then the error queue: an
    // error the instrument reports comes back as InstrumentError.
    InstrumentOutcome SetUp(double carrierHz);
    // A stable reading taken after a change acknowledged at `changed`: waits
    // the settle time, then reads until two consecutive readings agree within
    // the tolerance (at most max_reads). dBm at the radio for power, Hz else.
    InstrumentOutcome Measure(MeasurementKind kind, Clock::time_point changed);
    // One reading, converted and corrected for the path loss.
    InstrumentOutcome ReadOnce(MeasurementKind kind);
    // Whether the radio's power, after the path loss, stays within what the
    // instrument takes.
    bool MayTake(double powerAtAntennaW) const;
    // Ends the exchange or settle wait under way at once, and every later
    // one (Transport::Cancel): from any thread, for an abort.
    void Cancel() { transport_->Cancel(); }

    const Profile& GetProfile() const { return profile_; }
    double PathLossDb() const { return options_.pathLossDb; }

private:
    InstrumentOutcome Failure(InstrumentOutcome outcome, std::chrono::milliseconds timeout);

    std::unique_ptr<Transport> transport_;
    ScpiPort port_;
    Profile profile_;
    InstrumentOptions options_;
};

// A reading of `measurement`'s unit converted to the kind's unit (dBm or Hz);
// Malformed for a power that has no dBm (zero or negative watts).
InstrumentOutcome ToCanonical(MeasurementKind kind, const MeasurementProfile& measurement, const Value& reply);

}  // namespace trelvik::instruments
