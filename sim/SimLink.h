#pragma once
// The simulated radio as the serial layer's link: a SerialLink over the
// tool's end of an in-process line (InProcessPort), for a window, the
// command line or a test that reaches the radio within this process, where
// no pseudo-terminal can be had (Windows). It keeps the link's contract: an
// opening fails while the radio is unplugged, a frame goes out after what
// was received and not yet delivered is discarded, what the radio sends is
// delivered a read (at most 128 bytes) at a time from the monitor thread,
// and a line that goes is reported once per opening.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "serial/SerialLink.h"
#include "sim/InProcessPort.h"

namespace trelvik::sim {

class SimLink final : public SerialLink {
public:
    explicit SimLink(std::shared_ptr<InProcessPort> port);
    ~SimLink() override;
    SimLink(const SimLink&) = delete;
    SimLink& operator=(const SimLink&) = delete;

    void SetErrorReporter(ErrorReporter* reporter) override { reporter_.store(reporter); }
    bool Open(SerialOwner* owner) override;
    bool StartMonitor() override;
    void RequestWrite(const std::uint8_t* bytes, std::size_t count) override;
    void Close() override;

    bool IsOpen() const override;
    bool IsMonitoring() const override { return monitoring_.load(); }
    int PortNumber() const override { return -1; }
    std::string DevicePath() const override { return "in-process"; }
    OpenFailure LastOpenFailure() const override;

private:
    void Monitor(std::stop_token stop);
    void EndMonitor();
    void ReportLost(PortFailure::Operation operation, const std::stop_token& stop);

    const std::shared_ptr<InProcessPort> port_;
    std::atomic<ErrorReporter*> reporter_{nullptr};
    std::atomic<bool> monitoring_{false};
    std::jthread monitor_;

    mutable std::mutex mutex_;
    SerialOwner* owner_ = nullptr;
    bool open_ = false;
    bool lostReported_ = false;
    OpenFailure failure_;
    std::vector<std::uint8_t> frame_;
    bool writeRequested_ = false;
};

}  // namespace trelvik::sim
