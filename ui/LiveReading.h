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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "instruments/Instrument.h"
#include "instruments/Profile.h"
#include "storage/BenchDescription.h"

namespace trelvik {

// "2.51 W  34.0 dBm   -120 Hz  -0.27 ppm": the power part, then the
// frequency error part, either left out when the bench does not measure it;
// a failure in words in its place ("Power meter: no answer").
struct CarrierReading {
    std::optional<double> powerDbm;
    std::optional<double> frequencyErrorHz;
    std::string powerFailure;      // "Power meter: no answer"
    std::string frequencyFailure;  // "Frequency counter: overload"
};
std::string FormatCarrierReading(const CarrierReading& reading, double carrierHz);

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
    // Called on the reader's thread with a failure's full words, for the
    // transcript.
    using Note = std::function<void(const std::string& line)>;

    LiveReading(Show show, Note note);
    // Waits for a reading under way to end (its exchanges are bounded by
    // the profiles' time-outs).
    ~LiveReading();
    LiveReading(const LiveReading&) = delete;
    LiveReading& operator=(const LiveReading&) = delete;

    // A new bench: the instruments open again at the next reading.
    void Configure(const BenchDescription& bench, const instruments::ProfileSet& profiles);
    // The radio acknowledged a step at `changed`, transmitting on
    // `carrierHz`: read the carrier. Replaces a reading under way.
    void Measure(double carrierHz, instruments::Clock::time_point changed);
    // The transmitter is off: drop any reading and clear the line.
    void Clear();

private:
    struct Request {
        double carrierHz = 0.0;
        instruments::Clock::time_point changed;
    };
    struct Open {
        std::unique_ptr<instruments::Instrument> instrument;
        double setUpForHz = 0.0;  // the carrier its set-up was sent for; 0: none
    };

    void Work();
    // One reading for the request, in this thread; false when a newer
    // request or a clear made it useless.
    CarrierReading Read(const Request& request, std::uint64_t generation);
    // The role's instrument, opened, identified and set up for the carrier;
    // null with the words of the failure.
    instruments::Instrument* Ready(BenchRole role, double carrierHz, std::string& failure);
    bool Current(std::uint64_t generation);

    Show show_;
    Note note_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> pending_;   // under mutex_
    std::uint64_t generation_ = 0;     // under mutex_: every request and clear
    bool quitting_ = false;            // under mutex_
    bool configured_ = false;          // under mutex_: a new bench waits
    BenchDescription nextBench_;       // under mutex_
    instruments::ProfileSet nextProfiles_;  // under mutex_
    std::thread thread_;               // made for the first request

    // The reader's own.
    BenchDescription bench_;
    instruments::ProfileSet profiles_;
    std::map<BenchRole, Open> open_;
};

}  // namespace trelvik
