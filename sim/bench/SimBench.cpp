/*
 * Puts one RfModel behind three simulated instruments and serves them on links that Start creates,
 * all or none. Resources lists how to open them and is empty until Start has succeeded. The loss
 * given to an instrument here must equal the loss published in its BenchResource, since the
 * instrument subtracts it and a client can only add back what it is told.
 */
#include "sim/bench/SimBench.h"

namespace trelvik::simbench {

// Behind the 30 dB attenuator a carrier of 37 dBm at the antenna reaches the meter as 7 dBm; the
// test set sees the full 37 dBm.
SimBench::SimBench(std::uint32_t seed, std::chrono::milliseconds settle)
    : model_(seed, settle),
      meter_(Dialect::PowerMeter, model_, kBenchAttenuatorDb),
      counter_(Dialect::FrequencyCounter, model_, kBenchAttenuatorDb),
      testSet_(Dialect::RadioTestSet, model_, 0.0)
{
}

// The carrier's follower goes before the servers and instruments it feeds.
SimBench::~SimBench()
{
    carrier_.reset();
    servers_.clear();
}

bool SimBench::Start()
{
    if (!servers_.empty()) return true;
    struct Serve {
        const char* role;
        const char* profile;
        double lossDb;
        std::unique_ptr<ScpiServer> server;
    };
    std::vector<Serve> served;
    served.push_back({"power-meter", "generic-power-meter", kBenchAttenuatorDb, ScpiServer::ServeTcp(meter_)});
    served.push_back(
        {"frequency-counter", "generic-frequency-counter", kBenchAttenuatorDb, ScpiServer::ServeTcp(counter_)});
    served.push_back({"radio-test-set", "generic-radio-test-set", 0.0, ScpiServer::ServeTcp(testSet_)});
    // Serial lines only where there are pseudo-terminals to serve them on.
    if (ScpiServer::OffersSerialLines()) {
        served.push_back({"power-meter", "generic-power-meter", kBenchAttenuatorDb, ScpiServer::ServeSerial(meter_)});
        served.push_back({"frequency-counter", "generic-frequency-counter", kBenchAttenuatorDb,
                          ScpiServer::ServeGpibAdapter(counter_, kBenchCounterGpibAddress)});
    }
    // Servers not yet moved into servers_ are destroyed with the local list, so a failure leaves
    // nothing running and Start can be called again.
    for (Serve& serve : served) {
        if (!serve.server) {
            servers_.clear();
            return false;
        }
        // The name is read before the server is moved away on the next line.
        BenchResource resource{serve.role, serve.server->Resource(), serve.profile, serve.lossDb};
        servers_.emplace_back(std::move(resource), std::move(serve.server));
    }
    return true;
}

std::vector<BenchResource> SimBench::Resources() const
{
    std::vector<BenchResource> resources;
    for (const auto& [resource, server] : servers_) resources.push_back(resource);
    return resources;
}

void SimBench::Follow(sim::SimRadio* radio)
{
    // The old follower goes before the new one is built, so two never hold the model at once.
    carrier_.reset();
    if (radio) carrier_ = std::make_unique<RadioCarrier>(*radio, model_);
}

}  // namespace trelvik::simbench
