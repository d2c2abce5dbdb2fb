/*
 * Measures a carrier's power and frequency error with the bench instruments on a thread of its own
 * and gives the window one line of text. A request stored by the window's side wakes the reader,
 * which takes over any newly configured bench, opens and sets up the instruments it needs,
 * measures, formats the line and passes the reading on for logging. Both sides meet in one shared
 * block under one mutex, where a generation number lets a finished reading be dropped once a newer
 * request or a clear has come. The callbacks run with that mutex held, so they must neither call
 * back into this object nor wait for a thread that does.
 */
#include "ui/LiveReading.h"

#include "model/ShownText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <system_error>
#include <type_traits>
#include <variant>

namespace trelvik {

using namespace instruments;

namespace {

// An instrument that lost its link or stopped answering is opened afresh
// for the next reading.
bool LeavesInstrumentUnusable(const InstrumentOutcome& outcome)
{
    return std::holds_alternative<NoAnswer>(outcome) || std::holds_alternative<LinkLost>(outcome);
}

// A value with a fixed count of decimals. With two digits, -0.004 scales to -0.4 and rounds to
// zero, so it is replaced by a plain 0.0 before formatting.
std::string Fixed(double value, int digits)
{
    // No "-0" for a value that rounds to zero.
    const double scale = std::pow(10.0, digits);
    if (std::round(value * scale) == 0.0) value = 0.0;
    return FormatNumber(value, digits, true);
}

// Three significant digits without an exponent: "2.51", "25.1", "0.251".
std::string Watts(double watts)
{
    // The power of ten of the first significant digit sets the decimals: 0.0251 has magnitude -2
    // and gets 4. The logarithm is taken only above zero; 0 W counts as magnitude 0 and gets 2
    // decimals.
    const int magnitude = watts > 0.0 ? static_cast<int>(std::floor(std::log10(watts))) : 0;
    // Held between 0 and 6 decimals: from 100 W up there are none, and very small powers do not
    // grow an endless tail.
    const int digits = std::min(6, std::max(0, 2 - magnitude));
    return Fixed(watts, digits);
}

}  // namespace

// The few words for the window's line; the transcript gets Describe's text instead. The last
// branch takes whatever alternative is not named above it, so a type added to the variant needs
// its own branch or it is reported as unsettled.
std::string ShortOutcome(const InstrumentOutcome& outcome)
{
    return std::visit(
        [](const auto& o) -> std::string {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Value>) {
                return "a reading";
            } else if constexpr (std::is_same_v<T, InstrumentError>) {
                return "error " + std::to_string(o.code) + ",\"" + o.words + "\"";
            } else if constexpr (std::is_same_v<T, NoAnswer>) {
                return "no answer";
            } else if constexpr (std::is_same_v<T, Malformed>) {
                return "answer makes no sense";
            } else if constexpr (std::is_same_v<T, LinkLost>) {
                return "link lost";
            } else if constexpr (std::is_same_v<T, Overload>) {
                return "overload";
            } else if constexpr (std::is_same_v<T, NoCarrier>) {
                return "no carrier";
            } else if constexpr (std::is_same_v<T, Refused>) {
                return o.why;
            } else {
                return "reading did not settle";
            }
        },
        outcome);
}

// Joins the power part and the frequency part, each being either its value or the words of its
// failure. A part with neither, such as power on a bench that does not measure it, leaves no gap
// in the line.
std::string FormatCarrierReading(const CarrierReading& reading, double carrierHz)
{
    std::string power;
    if (reading.powerDbm) {
        // 30 dBm is 1 W, so 44 dBm gives 10^1.4, shown as "25.1 W  44.0 dBm".
        const double watts = std::pow(10.0, (*reading.powerDbm - 30.0) / 10.0);
        power = Watts(watts) + " W  " + Fixed(*reading.powerDbm, 1) + " dBm";
    } else {
        power = reading.powerFailure;
    }
    std::string frequency;
    if (reading.frequencyErrorHz) {
        frequency = Fixed(*reading.frequencyErrorHz, 0) + " Hz";
        // The error relative to the carrier: 435 Hz at 435 MHz is 1.00 ppm. Without a positive
        // carrier there is nothing to divide by, and the Hz stand alone.
        if (carrierHz > 0.0) frequency += "  " + Fixed(*reading.frequencyErrorHz / carrierHz * 1e6, 2) + " ppm";
    } else {
        frequency = reading.frequencyFailure;
    }
    // A failure carries the instrument's own words: shown escaped.
    if (power.empty()) return ShownText(frequency);
    if (frequency.empty()) return ShownText(power);
    return ShownText(power + "   " + frequency);
}

// Turns a reading into a row for the log. A quantity that was not read keeps the row's defaults,
// which tells it apart from one that was tried and failed, whose status holds the failure's words.
LoggedReading ToLoggedReading(const CarrierReading& reading, double carrierHz)
{
    // "Power meter: no answer" -> "no answer"
    const auto words = [](const std::string& failure) {
        // Cuts at the first ": " only, so a later one inside the instrument's own words stays.
        const auto colon = failure.find(": ");
        return colon == std::string::npos ? failure : failure.substr(colon + 2);
    };
    LoggedReading row;
    row.time = std::chrono::system_clock::now();
    if (reading.powerRead) {
        row.power.value = reading.powerDbm;
        row.power.status = reading.powerDbm ? "ok" : words(reading.powerFailure);
    }
    if (reading.frequencyRead) {
        row.frequencyErrorHz = reading.frequencyErrorHz;
        // The counter's absolute frequency is rebuilt from carrier and error; with no known
        // carrier only the error is logged.
        if (reading.frequencyErrorHz && carrierHz > 0.0) row.frequency.value = carrierHz + *reading.frequencyErrorHz;
        row.frequency.status = reading.frequencyErrorHz ? "ok" : words(reading.frequencyFailure);
    }
    return row;
}

// A power meter of its own goes before the test set; none when the bench has neither.
std::optional<BenchRole> PowerRole(const BenchDescription& bench)
{
    if (bench[BenchRole::PowerMeter].OnBench()) return BenchRole::PowerMeter;
    if (bench[BenchRole::TestSet].OnBench()) return BenchRole::TestSet;
    return std::nullopt;
}

std::optional<BenchRole> FrequencyRole(const BenchDescription& bench)
{
    if (bench[BenchRole::FrequencyCounter].OnBench()) return BenchRole::FrequencyCounter;
    if (bench[BenchRole::TestSet].OnBench()) return BenchRole::TestSet;
    return std::nullopt;
}

// What the window's object and the reader's thread have in common. Both hold it through a
// shared_ptr, so it outlives the object when the thread has to be left behind. The mutex guards
// the fields, the callbacks included.
struct LiveReading::Shared {
    Show show;
    Note note;
    Record record;
    std::mutex mutex;
    std::condition_variable wake;      // a request, a new bench, or the end
    std::condition_variable finished;  // the thread has ended
    struct Request {
        double carrierHz = 0.0;
        Clock::time_point changed;
        bool channelKnown = true;
    };
    // One place, not a queue: a newer request overwrites one not yet taken, so the reader goes
    // straight to the latest carrier.
    std::optional<Request> pending;
    std::uint64_t generation = 0;  // every request and clear
    bool quitting = false;
    bool ended = false;
    bool configured = false;  // a new bench waits
    BenchDescription nextBench;
    ProfileSet nextProfiles;

    // Takes the mutex itself, as Transcribe does, so neither may be called with it held; Work
    // releases it before reading for this reason.
    bool Current(std::uint64_t of)
    {
        std::lock_guard lock(mutex);
        return of == generation && !quitting;
    }
    void Transcribe(const std::string& line)
    {
        std::lock_guard lock(mutex);
        if (!quitting && note) note(line);
    }
};

namespace {

// The reader's thread and what only it touches: the bench in use and the
// instruments it has open.
class Reader {
public:
    using Shared = std::shared_ptr<LiveReading::Shared>;
    explicit Reader(Shared shared) : shared_(std::move(shared)) {}
    void Work();

private:
    // An entry may exist with no instrument in it, after an opening that failed; the next reading
    // then tries again.
    struct Open {
        std::unique_ptr<Instrument> instrument;
        double setUpForHz = 0.0;  // the carrier its set-up was sent for; 0: none
    };
    CarrierReading Read(double carrierHz, Clock::time_point changed, std::uint64_t generation, bool channelKnown);
    // The role's instrument, opened, identified and set up for the carrier;
    // null with the words of the failure.
    Instrument* Ready(BenchRole role, double carrierHz, std::string& failure);

    Shared shared_;
    BenchDescription bench_;
    ProfileSet profiles_;
    std::map<BenchRole, Open> open_;
};

// The thread's loop. The mutex is held except while links are closed and instruments are read, so
// the window's calls do not wait for a slow instrument.
void Reader::Work()
{
    LiveReading::Shared& shared = *shared_;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        // A new bench alone does not wake the reader; it is taken over together with the next
        // request.
        shared.wake.wait(lock, [&] { return shared.pending || shared.quitting; });
        if (shared.quitting) break;
        const auto request = *shared.pending;
        shared.pending.reset();
        // Noted under the same lock that took the request, so a change that comes after it is
        // noticed when the reading is done.
        const std::uint64_t generation = shared.generation;
        const bool newBench = shared.configured;
        if (newBench) {
            bench_ = shared.nextBench;
            profiles_ = shared.nextProfiles;
            shared.configured = false;
        }
        lock.unlock();
        if (newBench) open_.clear();  // the old bench's links closed outside the lock

        const CarrierReading reading = Read(request.carrierHz, request.changed, generation, request.channelKnown);

        lock.lock();
        // A reading overtaken by a request, a clear or the end is neither shown nor recorded.
        if (generation == shared.generation && !shared.quitting && shared.show) {
            shared.show(FormatCarrierReading(reading, request.carrierHz));
            if (shared.record) shared.record(reading, request.carrierHz);
        }
    }
    shared.ended = true;
    shared.finished.notify_all();
}

// Goes only through the steps still missing: an open instrument is not opened or identified again,
// and the set-up is sent only when the carrier has changed. The pointer holds until the role's
// entry is erased or the bench replaced.
Instrument* Reader::Ready(BenchRole role, double carrierHz, std::string& failure)
{
    const std::string name(BenchRoleName(role));
    const BenchInstrument& entry = bench_[role];
    Open& open = open_[role];
    if (!open.instrument) {
        const Profile* profile = profiles_.Find(entry.profileId);
        if (!profile) {
            failure = name + ": no profile \"" + entry.profileId + "\"";
            return nullptr;
        }
        const ResourceParse resource = ParseResource(entry.resource, HostPlatform());
        if (!resource.ok) {
            failure = name + ": " + resource.error;
            return nullptr;
        }
        InstrumentOptions options;
        options.pathLossDb = entry.pathLossDb;
        OpenedInstrument opened = Instrument::Open(resource.resource, *profile, options);
        if (!opened.instrument) {
            failure = name + ": " + opened.error;
            return nullptr;
        }
        // The instrument is kept only once it has identified itself; otherwise it is dropped on
        // return and opened anew for the next reading.
        const InstrumentOutcome identity = opened.instrument->Identify();
        if (!std::holds_alternative<Value>(identity)) {
            failure = name + ": " + ShortOutcome(identity);
            shared_->Transcribe(name + ": " + Describe(identity));
            return nullptr;
        }
        open.instrument = std::move(opened.instrument);
        open.setUpForHz = 0.0;
    }
    if (open.setUpForHz != carrierHz) {
        const InstrumentOutcome setUp = open.instrument->SetUp(carrierHz);
        if (!std::holds_alternative<Value>(setUp)) {
            failure = name + ": " + ShortOutcome(setUp);
            shared_->Transcribe(name + ": set-up: " + Describe(setUp));
            // This ends the life of `open`, which refers into the map, so nothing may use it
            // afterwards.
            if (LeavesInstrumentUnusable(setUp)) open_.erase(role);
            return nullptr;
        }
        // Noted only after success, so a set-up that failed is sent again with the next reading of
        // that carrier.
        open.setUpForHz = carrierHz;
    }
    return open.instrument.get();
}

// Reads power first, then frequency. One failing does not stop the other, and a test set serving
// both is opened and set up once, since instruments are kept by role.
CarrierReading Reader::Read(double carrierHz, Clock::time_point changed, std::uint64_t generation, bool channelKnown)
{
    CarrierReading reading;
    // One measurement: the number, or none with `failure` filled in. `changed` goes along to the
    // instrument with the kind of measurement.
    const auto take = [&](BenchRole role, MeasurementKind kind, std::string& failure) -> std::optional<double> {
        Instrument* instrument = Ready(role, carrierHz, failure);
        if (!instrument) return std::nullopt;
        const InstrumentOutcome outcome = instrument->Measure(kind, changed);
        if (const Value* value = std::get_if<Value>(&outcome)) return value->number;
        const std::string name(BenchRoleName(role));
        failure = name + ": " + ShortOutcome(outcome);
        shared_->Transcribe(name + ": " + Describe(outcome));
        if (LeavesInstrumentUnusable(outcome)) open_.erase(role);
        return std::nullopt;
    };

    if (const auto role = PowerRole(bench_)) {
        const Profile* profile = profiles_.Find(bench_[*role].profileId);
        // A missing profile goes on to Ready, which puts its name into the failure. A profile that
        // is there but measures no power skips the part without a word.
        if (!profile || profile->measurements.count(MeasurementKind::RfPower)) {
            reading.powerRead = true;
            reading.powerDbm = take(*role, MeasurementKind::RfPower, reading.powerFailure);
        }
    }
    // Spares the second measurement when the first was overtaken; Work drops the half-filled
    // reading by the same test.
    if (!shared_->Current(generation)) return reading;
    reading.frequencyRead = FrequencyRole(bench_).has_value();
    if (FrequencyRole(bench_) && !channelKnown) {
        reading.frequencyFailure = kChannelUnknown;
    } else if (const auto role = FrequencyRole(bench_)) {
        const Profile* profile = profiles_.Find(bench_[*role].profileId);
        // An instrument that gives the error itself is preferred; from one that gives only the
        // frequency the carrier is subtracted, so 435000120 Hz at 435 MHz becomes 120 Hz.
        if (profile && profile->measurements.count(MeasurementKind::FrequencyError)) {
            reading.frequencyErrorHz = take(*role, MeasurementKind::FrequencyError, reading.frequencyFailure);
        } else if (profile && profile->measurements.count(MeasurementKind::Frequency)) {
            if (const auto hz = take(*role, MeasurementKind::Frequency, reading.frequencyFailure)) {
                reading.frequencyErrorHz = *hz - carrierHz;
            }
        } else {
            // No profile, or one that measures no frequency: said by Ready or here.
            std::string failure;
            if (Ready(*role, carrierHz, failure)) {
                failure = std::string(BenchRoleName(*role)) + ": measures no frequency";
            }
            reading.frequencyFailure = failure;
        }
    }
    return reading;
}

// How long the window's end waits for a reading under way before leaving
// it to end on its own.
constexpr auto kEndWait = std::chrono::milliseconds(300);

}  // namespace

// Starts no thread; the first Measure does.
LiveReading::LiveReading(Show show, Note note, Record record) : shared_(std::make_shared<Shared>())
{
    shared_->show = std::move(show);
    shared_->note = std::move(note);
    shared_->record = std::move(record);
}

// Ends the reader without waiting long for a slow instrument. Taking the mutex first lets a
// callback under way finish; with the callbacks then emptied, none can reach the window
// afterwards.
LiveReading::~LiveReading()
{
    std::unique_lock lock(shared_->mutex);
    shared_->quitting = true;
    ++shared_->generation;
    shared_->show = nullptr;
    shared_->note = nullptr;
    shared_->record = nullptr;
    shared_->wake.notify_all();
    if (!thread_.joinable()) return;
    // The wait gives up the mutex meanwhile, which the reader needs to see the end and report it.
    const bool ended = shared_->finished.wait_for(lock, kEndWait, [this] { return shared_->ended; });
    lock.unlock();
    // The thread keeps what it shares with this object, and calls nothing
    // of the window's any more.
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

// Copies the bench for the reader to take with its next request; of several set before then, the
// last counts. A reading under way finishes on the old bench and is still shown.
void LiveReading::Configure(const BenchDescription& bench, const ProfileSet& profiles)
{
    std::lock_guard lock(shared_->mutex);
    shared_->nextBench = bench;
    shared_->nextProfiles = profiles;
    shared_->configured = true;
}

// Returns without waiting for the instruments; the result comes through the callbacks on the
// reader's thread.
void LiveReading::Measure(double carrierHz, Clock::time_point changed, bool channelKnown)
{
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->quitting) return;
        shared_->pending = Shared::Request{carrierHz, changed, channelKnown};
        ++shared_->generation;
        if (!thread_.joinable()) {
            try {
                // The thread owns its Reader, so the open instruments live as long as the thread,
                // even when it is detached. It waits at the mutex until this block is left.
                thread_ = std::thread([reader = std::make_shared<Reader>(shared_)] { reader->Work(); });
            } catch (const std::system_error&) {
                // With no thread to take it, the request is withdrawn; the next Measure tries to
                // start one again.
                shared_->pending.reset();
                if (shared_->show) shared_->show("Bench: no thread to read the instruments");
                return;
            }
        }
    }
    shared_->wake.notify_all();
}

// Empties the line and disowns a reading under way, which may still finish but is not shown. The
// thread and its open instruments stay for the next request.
void LiveReading::Clear()
{
    std::lock_guard lock(shared_->mutex);
    shared_->pending.reset();
    ++shared_->generation;
    if (shared_->show) shared_->show("");
}

}  // namespace trelvik
