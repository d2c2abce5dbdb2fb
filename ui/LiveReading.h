#pragma once
// The live reading of the radio's carrier while the test transmitter is on:
// after each step the bench's instruments take a stable reading (power in W
// and dBm, frequency error in Hz and ppm), and its line is shown beside the
// status line.
//
// The instruments are read on a thread of this class's own, not on the job
// runner's worker: a stable reading takes the profile's settle time and a
// few queries, and an instrument that does not answer takes its time-outs,
// during which a PTT press (the switch-off) must not find a job running.
// Only the newest step's reading is shown: a step or a switch-off that comes
// while the instruments are read drops the reading under way, so a reading
// never belongs to an earlier setting, and none is shown once the
// transmitter is off.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "instruments/Instrument.h"
#include "instruments/Profile.h"
#include "instruments/ReadingLog.h"
#include "storage/BenchDescription.h"

namespace trelvik {

// "2.51 W  34.0 dBm   -120 Hz  -0.27 ppm": the power part, then the
// frequency error part, either left out when the bench does not measure it;
// a failure in words in its place ("Power meter: no answer").
// What the frequency part says when the radio keys on a test channel the
// tool has not set, so no error can be worked out against it.
inline constexpr const char* kChannelUnknown = "frequency error: the radio's test channel is not known until a step sets it";

struct CarrierReading {
    std::optional<double> powerDbm;
    std::optional<double> frequencyErrorHz;
    std::string powerFailure;      // "Power meter: no answer"
    std::string frequencyFailure;  // "Frequency counter: overload"
    bool powerRead = false;        // the bench measures the power (a reading or a failure)
    bool frequencyRead = false;    // the bench measures the frequency
};
std::string FormatCarrierReading(const CarrierReading& reading, double carrierHz);
// The reading as a row of the readings' CSV log (instruments/ReadingLog.h):
// a failure's words, without the instrument's name, as its status.
instruments::LoggedReading ToLoggedReading(const CarrierReading& reading, double carrierHz);

// The short words for an instrument's outcome on the window's one line.
std::string ShortOutcome(const instruments::InstrumentOutcome& outcome);

// Which instrument measures what: a power meter or a counter on the bench
// takes its measurement over from the test set.
std::optional<BenchRole> PowerRole(const BenchDescription& bench);
std::optional<BenchRole> FrequencyRole(const BenchDescription& bench);

class LiveReading {
public:
    // Called on the reader's thread with the line to show ("" clears it),
    // under the reader's lock, so a line never overtakes a later clear: it
    // must hand the line on (to the window's thread) without waiting.
    using Show = std::function<void(const std::string& line)>;
    // Called on the reader's thread, under its lock, with a failure's full
    // words, for the transcript.
    using Note = std::function<void(const std::string& line)>;

    // Called on the reader's thread, under its lock, with each reading
    // shown (none for a clear), the carrier it was taken on, and when.
    using Record = std::function<void(const CarrierReading& reading, double carrierHz)>;

    LiveReading(Show show, Note note, Record record = {});
    // Neither callback is called once this returns. A reading under way
    // that does not end within a moment is left to end on its own (its
    // exchanges are bounded by the profiles' time-outs): a silent
    // instrument never holds up the window's end.
    ~LiveReading();
    LiveReading(const LiveReading&) = delete;
    LiveReading& operator=(const LiveReading&) = delete;

    // A new bench: the instruments open again at the next reading.
    void Configure(const BenchDescription& bench, const instruments::ProfileSet& profiles);
    // The radio acknowledged a step at `changed`, transmitting on
    // `carrierHz`: read the carrier. Replaces a reading under way.
    // With `channelKnown` false the radio's channel is not known: the power
    // is read, and the frequency part says why there is no error.
    void Measure(double carrierHz, instruments::Clock::time_point changed, bool channelKnown = true);
    // The transmitter is off: drop any reading and clear the line.
    void Clear();

    // What this object and the reader's thread share; the thread keeps it
    // as long as it runs. Defined with the reader.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;  // made for the first request
};

}  // namespace trelvik
