// VXI-11 through liblxi: the library's calls take their own time-out, so each
// exchange is bounded by the deadline left.

#include <lxi.h>

#include <mutex>
#include <vector>

#include "instruments/Discovery.h"
#include "instruments/linux/FdTransport.h"

namespace trelvik::instruments::linux_links {
namespace {

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 1 ? 1 : static_cast<int>(left);
}

class Vxi11Transport final : public Transport {
public:
    explicit Vxi11Transport(int device) : device_(device) {}
    ~Vxi11Transport() override { lxi_disconnect(device_); }

    WriteResult Write(std::string_view message, Clock::time_point deadline) override {
        std::string line(message);
        line += '\n';
        int sent = lxi_send(device_, line.data(), static_cast<int>(line.size()), MillisecondsLeft(deadline));
        if (sent < 0) return {false, "the VXI-11 link refused the message"};
        return {true, {}};
    }

    ReadResult Read(Clock::time_point deadline) override {
        ReadResult result;
        std::string buffer(kMaxReplyBytes, '\0');
        int received = lxi_receive(device_, buffer.data(), static_cast<int>(buffer.size()), MillisecondsLeft(deadline));
        if (received < 0) {
            result.status = Clock::now() >= deadline ? ReadStatus::TimedOut : ReadStatus::LinkLost;
            result.why = "the VXI-11 link gave no reply";
            return result;
        }
        buffer.resize(static_cast<std::size_t>(received));
        while (!buffer.empty() && (buffer.back() == '\n' || buffer.back() == '\r')) buffer.pop_back();
        result.status = ReadStatus::Message;
        result.text = std::move(buffer);
        return result;
    }

    void Clear() override {}
    // Each VXI-11 read is one whole reply to its own request.
    void DiscardInput() override {}

private:
    int device_;
};

void Initialise() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { lxi_init(); });
}

// liblxi reports what it finds through plain function pointers: one search
// at a time fills this.
std::mutex discoveryMutex;
std::vector<FoundResource>* discovered = nullptr;

void OnDevice(const char* address, const char* id) {
    if (!discovered || !address) return;
    FoundResource found;
    found.resource = std::string("TCPIP::") + address + "::INSTR";
    found.detail = id ? id : "";
    for (const FoundResource& seen : *discovered)
        if (seen.resource == found.resource) return;
    discovered->push_back(std::move(found));
}

void OnBroadcast(const char*, const char*) {}

}  // namespace

OpenResult OpenVxi11(const std::string& host, const std::string& device, std::chrono::milliseconds timeout) {
    Initialise();
    OpenResult result;
    int handle = lxi_connect(host.c_str(), 0, device.c_str(), static_cast<int>(timeout.count()), VXI11);
    if (handle < 0) {
        result.error = "cannot reach the VXI-11 instrument " + device + " at " + host +
                       " (is it on, and does it answer VXI-11? TCPIP::" + host + "::5025::SOCKET may work instead)";
        return result;
    }
    result.transport = std::make_unique<Vxi11Transport>(handle);
    return result;
}

}  // namespace trelvik::instruments::linux_links

namespace trelvik::instruments {

Discovery DiscoverLan(std::chrono::milliseconds timeout) {
    linux_links::Initialise();
    Discovery discovery;
    std::lock_guard lock(linux_links::discoveryMutex);
    linux_links::discovered = &discovery.found;
    lxi_info_t info{};
    info.broadcast = linux_links::OnBroadcast;
    info.device = linux_links::OnDevice;
    const int status = lxi_discover(&info, static_cast<int>(timeout.count() < 1 ? 1 : timeout.count()), DISCOVER_VXI11);
    linux_links::discovered = nullptr;
    if (status != LXI_OK) discovery.note = "the VXI-11 broadcast could not be sent (no network interface?)";
    return discovery;
}

}  // namespace trelvik::instruments
