// The time from a live step's acknowledgement to a stable reading, against
// the profile's settle time. Target: wall <= 1.10 x settle + the queries' own
// time, i.e. over_settle = (wall - queries) / settle <= 1.10.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "instruments/Instrument.h"
#include "sim/bench/RfModel.h"
#include "sim/bench/ScpiServer.h"
#include "sim/bench/SimInstrument.h"

namespace {

using namespace trelvik::instruments;
using namespace std::chrono_literals;

// Counts the queries and the time spent in them.
class TimedTransport final : public Transport {
public:
    explicit TimedTransport(std::unique_ptr<Transport> inner) : inner_(std::move(inner)) {}
    WriteResult Write(std::string_view message, Clock::time_point deadline) override {
        // A query's time starts before the message is sent and ends in Read when the reply is in,
        // so a gap between the two calls belongs to the query too.
        started_ = Clock::now();
        return inner_->Write(message, deadline);
    }
    ReadResult Read(Clock::time_point deadline) override {
        ReadResult result = inner_->Read(deadline);
        // Each Read counts as one query, whether it succeeded or not, and relies on a Write before
        // it having set started_.
        ++queries;
        inQueries += Clock::now() - started_;
        return result;
    }
    void Clear() override { inner_->Clear(); }
    void DiscardInput() override { inner_->DiscardInput(); }
    int queries = 0;
    Clock::duration inQueries{};

private:
    std::unique_ptr<Transport> inner_;
    Clock::time_point started_;
};

// Takes a copy, as sorting would otherwise reorder the caller's samples. With an even count the
// upper middle value is returned: of 20 values, the eleventh smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_StepToStableReading(benchmark::State& state) {
    const bool serial = state.range(0) == 1;
    trelvik::simbench::RfModel model(42, 150ms);
    trelvik::simbench::SimInstrument meter(trelvik::simbench::Dialect::PowerMeter, model, 30.0);
    auto server = serial ? trelvik::simbench::ScpiServer::ServeSerial(meter) : trelvik::simbench::ScpiServer::ServeTcp(meter);
    ProfileLoad profile = LoadProfile(std::filesystem::path(TRELVIK_SHIPPED_PROFILES) / "generic-power-meter.json");
    ResourceParse resource = ParseResource(server->Resource());
    if (!server || !profile.ok || !resource.ok) {
        state.SkipWithError("no simulated bench");
        return;
    }
    OpenResult link = OpenTransport(resource.resource, profile.profile.serial, 1s);
    if (!link.transport) {
        state.SkipWithError(link.error.c_str());
        return;
    }
    auto timed = std::make_unique<TimedTransport>(std::move(link.transport));
    // The instrument takes ownership of the transport below, so this plain pointer is the only way
    // left to its counts. It is valid as long as the instrument lives, which is to the end of the
    // function.
    TimedTransport* counter = timed.get();
    InstrumentOptions options;
    options.pathLossDb = 30.0;
    Instrument instrument(std::move(timed), profile.profile, options);
    trelvik::simbench::RfSetting setting;
    setting.keyed = true;
    setting.level = 1;
    // Keyed once before the loop; after this only the power code changes from step to step.
    model.Apply(setting);
    const double settleS = std::chrono::duration<double>(profile.profile.measurements.at(MeasurementKind::RfPower).settle).count();

    std::vector<double> wall;
    std::vector<double> over;
    int code = 20;
    for (auto _ : state) {
        // Switching between 20 and 45 makes every iteration a real step of 25 codes. Setting the
        // same code twice would time a power that had already settled.
        code = code == 20 ? 45 : 20;
        counter->queries = 0;
        counter->inQueries = {};
        model.SetPowerCode(code);  // the radio's acknowledgement of the step
        Clock::time_point acknowledged = Clock::now();
        // Measure is given the moment of the step, so the settle time can be counted from there
        // and not from the call.
        InstrumentOutcome reading = instrument.Measure(MeasurementKind::RfPower, acknowledged);
        double seconds = std::chrono::duration<double>(Clock::now() - acknowledged).count();
        if (!std::holds_alternative<Value>(reading)) {
            state.SkipWithError(Describe(reading).c_str());
            return;
        }
        wall.push_back(seconds);
        // With a settle time of 150 ms, a wall time of 170 ms and 12 ms in queries, this gives 158
        // / 150, about 1.05. The counts were cleared before the step, so only this reading's
        // queries are taken off.
        over.push_back((seconds - std::chrono::duration<double>(counter->inQueries).count()) / settleS);
        state.SetIterationTime(seconds);
    }
    state.counters["wall_ms"] = Median(wall) * 1000.0;
    state.counters["settle_ms"] = settleS * 1000.0;
    state.counters["over_settle"] = Median(over);
    // The worst case is kept beside the median, which would hide a single slow reading. The check
    // for an empty list is needed because max_element would then return the end, which must not be
    // dereferenced.
    state.counters["over_settle_worst"] = over.empty() ? 0.0 : *std::max_element(over.begin(), over.end());
}

}  // namespace

// Argument 0 runs over TCP and 1 over the serial link. UseManualTime makes the library report the
// time set in the loop, so its bookkeeping is left out.
BENCHMARK(BM_StepToStableReading)->ArgName("serial")->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
