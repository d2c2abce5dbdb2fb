#include "ui/LiveReading.h"

#include <algorithm>
#include <cmath>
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
    const int magnitude = watts > 0.0 ? static_cast<int>(std::floor(std::log10(watts))) : 0;
    const int digits = std::min(6, std::max(0, 2 - magnitude));
    return Fixed(watts, digits);
}

}  // namespace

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
            } else if constexpr (std::is_same_v<T, Refused>) {
                return o.why;
            } else {
                return "reading did not settle";
            }
        },
        outcome);
}

std::string FormatCarrierReading(const CarrierReading& reading, double carrierHz)
{
    std::string power;
    if (reading.powerDbm) {
        const double watts = std::pow(10.0, (*reading.powerDbm - 30.0) / 10.0);
        power = Watts(watts) + " W  " + Fixed(*reading.powerDbm, 1) + " dBm";
    } else {
        power = reading.powerFailure;
    }
    std::string frequency;
    if (reading.frequencyErrorHz) {
        frequency = Fixed(*reading.frequencyErrorHz, 0) + " Hz";
        if (carrierHz > 0.0) frequency += "  " + Fixed(*reading.frequencyErrorHz / carrierHz * 1e6, 2) + " ppm";
    } else {
        frequency = reading.frequencyFailure;
    }
    if (power.empty()) return frequency;
    if (frequency.empty()) return power;
    return power + "   " + frequency;
}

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

LiveReading::LiveReading(Show show, Note note) : show_(std::move(show)), note_(std::move(note)) {}

LiveReading::~LiveReading()
{
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
        ++generation_;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LiveReading::Configure(const BenchDescription& bench, const ProfileSet& profiles)
{
    std::lock_guard lock(mutex_);
    nextBench_ = bench;
    nextProfiles_ = profiles;
    configured_ = true;
}

void LiveReading::Measure(double carrierHz, Clock::time_point changed)
{
    {
        std::lock_guard lock(mutex_);
        if (quitting_) return;
        pending_ = Request{carrierHz, changed};
        ++generation_;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread(&LiveReading::Work, this);
            } catch (const std::system_error&) {
                pending_.reset();
                show_("Bench: no thread to read the instruments");
                return;
            }
        }
    }
    wake_.notify_all();
}

void LiveReading::Clear()
{
    std::lock_guard lock(mutex_);
    pending_.reset();
    ++generation_;
    show_("");
}

bool LiveReading::Current(std::uint64_t generation)
{
    std::lock_guard lock(mutex_);
    return generation == generation_ && !quitting_;
}

void LiveReading::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || quitting_; });
        if (quitting_) return;
        const Request request = *pending_;
        pending_.reset();
        const std::uint64_t generation = generation_;
        if (configured_) {
            bench_ = nextBench_;
            profiles_ = nextProfiles_;
            configured_ = false;
            lock.unlock();
            open_.clear();  // closes the old bench's links outside the lock
        } else {
            lock.unlock();
        }

        const CarrierReading reading = Read(request, generation);

        lock.lock();
        if (generation == generation_ && !quitting_) show_(FormatCarrierReading(reading, request.carrierHz));
    }
}

Instrument* LiveReading::Ready(BenchRole role, double carrierHz, std::string& failure)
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
        const InstrumentOutcome identity = opened.instrument->Identify();
        if (!std::holds_alternative<Value>(identity)) {
            failure = name + ": " + ShortOutcome(identity);
            note_(name + ": " + Describe(identity));
            return nullptr;
        }
        open.instrument = std::move(opened.instrument);
        open.setUpForHz = 0.0;
    }
    if (open.setUpForHz != carrierHz) {
        const InstrumentOutcome setUp = open.instrument->SetUp(carrierHz);
        if (!std::holds_alternative<Value>(setUp)) {
            failure = name + ": " + ShortOutcome(setUp);
            note_(name + ": set-up: " + Describe(setUp));
            if (LeavesInstrumentUnusable(setUp)) open_.erase(role);
            return nullptr;
        }
        open.setUpForHz = carrierHz;
    }
    return open.instrument.get();
}

CarrierReading LiveReading::Read(const Request& request, std::uint64_t generation)
{
    CarrierReading reading;
    const auto take = [&](BenchRole role, MeasurementKind kind, std::string& failure) -> std::optional<double> {
        Instrument* instrument = Ready(role, request.carrierHz, failure);
        if (!instrument) return std::nullopt;
        const InstrumentOutcome outcome = instrument->Measure(kind, request.changed);
        if (const Value* value = std::get_if<Value>(&outcome)) return value->number;
        const std::string name(BenchRoleName(role));
        failure = name + ": " + ShortOutcome(outcome);
        note_(name + ": " + Describe(outcome));
        if (LeavesInstrumentUnusable(outcome)) open_.erase(role);
        return std::nullopt;
    };

    if (const auto role = PowerRole(bench_)) {
        const Profile* profile = profiles_.Find(bench_[*role].profileId);
        if (!profile || profile->measurements.count(MeasurementKind::RfPower)) {
            reading.powerDbm = take(*role, MeasurementKind::RfPower, reading.powerFailure);
        }
    }
    if (!Current(generation)) return reading;
    if (const auto role = FrequencyRole(bench_)) {
        const Profile* profile = profiles_.Find(bench_[*role].profileId);
        if (profile && profile->measurements.count(MeasurementKind::FrequencyError)) {
            reading.frequencyErrorHz = take(*role, MeasurementKind::FrequencyError, reading.frequencyFailure);
        } else if (profile && profile->measurements.count(MeasurementKind::Frequency)) {
            if (const auto hz = take(*role, MeasurementKind::Frequency, reading.frequencyFailure)) {
                reading.frequencyErrorHz = *hz - request.carrierHz;
            }
        } else {
            // No profile, or one that measures no frequency: said by Ready or here.
            std::string failure;
            if (Ready(*role, request.carrierHz, failure)) {
                failure = std::string(BenchRoleName(*role)) + ": measures no frequency";
            }
            reading.frequencyFailure = failure;
        }
    }
    return reading;
}

}  // namespace trelvik
