#include "sim/SimRadio.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "sim/InProcessLine.h"
#include "sim/SimPlatform.h"

namespace trelvik::sim {

namespace {

// How long before a paced moment the serving thread stops sleeping.
constexpr auto kSpinAhead = std::chrono::microseconds(200);

using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> ReplyWithCode(std::uint8_t code, const std::array<std::uint8_t, 28>& block,
                                        std::uint16_t nakCode)
{
    switch (code) {
    case ReplyData: {
        std::vector<std::uint8_t> body{kBlockAddressHigh, kBlockAddressLow, 0x00, kBlockLength};
        body.insert(body.end(), block.begin(), block.end());
        return BuildReplyFrame(code, body);
    }
    case ReplyNak: {
        const std::uint8_t body[] = {static_cast<std::uint8_t>(nakCode >> 8),
                                     static_cast<std::uint8_t>(nakCode & 0xFF)};
        return BuildReplyFrame(code, body);
    }
    case ReplyPing: {
        // Length 00 01 and one byte the tool does not look at.
        const std::uint8_t body[] = {0x00, 0x01, 0x00};
        return BuildReplyFrame(code, body);
    }
    default:
        return BuildReplyFrame(code, {});
    }
}

void Apply(RadioState& state, const std::vector<std::uint8_t>& f, Command command)
{
    switch (command) {
    case Command::Ping:
    case Command::ReadBlock:
        break;
    case Command::EnterTuningMode: state.tuningMode = true; break;
    case Command::ExitTuningMode:
        state.tuningMode = false;
        state.livePowerInForce = false;
        state.livePotInForce = false;
        break;
    case Command::WriteBlock:
        state.block = DecodeWriteBlock(f);
        ++state.writeCount;
        state.livePowerInForce = false;
        state.livePotInForce = false;
        break;
    case Command::TransmitOn: state.transmitting = true; break;
    case Command::TransmitOff: state.transmitting = false; break;
    case Command::SetTestChannel: {
        const TestChannelPayload channel = DecodeTestChannel(f);
        state.testChannel = channel.channel;
        state.testPowerLevel = channel.powerLevel;
        state.livePowerInForce = false;
        break;
    }
    case Command::SetPowerLive: {
        const LivePowerPayload power = DecodeLivePower(f);
        state.livePowerLevel = power.powerLevel;
        state.livePowerCode = power.code;
        state.liveSelector = power.selector;
        state.livePowerInForce = true;
        break;
    }
    case Command::SetPotLive:
        state.livePot = DecodeLivePot(f);
        state.livePotInForce = true;
        break;
    }
}

struct OutByte {
    Clock::time_point due;
    std::uint8_t byte;
};

}  // namespace

struct SimRadio::Impl {
    enum class Request { None, HangUp, ComeBack };

    // Shared by the serving thread and the callers, under `mutex`.
    mutable std::mutex mutex;
    std::condition_variable requestDone;
    RadioState state;
    std::vector<ReceivedFrame> frames;
    std::map<Command, Fault> faults;
    bool paced = false;
    bool logging = false;
    bool hungUp = false;
    bool stopping = false;
    Request request = Request::None;
    bool requestOk = false;
    std::vector<std::vector<std::uint8_t>> unsolicited;

    // The state observer has a lock of its own, held while it runs: it may
    // read State(), and once SetStateObserver returns the old one has ended.
    std::mutex observerMutex;
    std::function<void(const RadioState&)> stateObserver;

    void TellObserver(const RadioState& changed)
    {
        std::lock_guard lock(observerMutex);
        if (stateObserver) stateObserver(changed);
    }

    // Set by Start before the thread runs, cleared by Stop after it ended.
    Transport transport = Transport::PseudoTerminal;
    std::unique_ptr<RadioLine> line;
    std::shared_ptr<InProcessPort> inProcessPort;  // the tool's end, for an in-process line
    std::thread thread;
    bool running = false;  // between Start and Stop
    bool serving = false;  // while Serve runs; under `mutex`

    // Owned by the serving thread while it runs.
    std::vector<std::uint8_t> input;
    std::vector<Clock::time_point> inputAt;  // when each byte of `input` was read
    Clock::time_point lastInput{};
    // Paced reception: the line is busy with the previous frame until
    // rxLineFree; a complete frame whose line time has not yet passed waits
    // for rxPending.
    Clock::time_point rxLineFree{};
    std::optional<Clock::time_point> rxPending;
    std::deque<OutByte> output;
    bool outputBlocked = false;

    Impl()
    {
        state.block = kDemoBlock;
        const char* log = std::getenv("TRELVIK_SIM_LOG");
        logging = log != nullptr && *log != '\0' && *log != '0';
    }

    void Log(const std::string& text)
    {
        bool on = false;
        {
            std::lock_guard lock(mutex);
            on = logging;
        }
        if (on) std::fputs((text + "\n").c_str(), stderr);
    }

    void Wake() const { line->Wake(); }

    void ClearInput()
    {
        input.clear();
        inputAt.clear();
        rxLineFree = {};
        rxPending.reset();
    }

    void DropInput(std::size_t count)
    {
        input.erase(input.begin(), input.begin() + static_cast<long>(count));
        inputAt.erase(inputAt.begin(), inputAt.begin() + static_cast<long>(count));
    }

    // Plugs the line in: a fresh pty (or the in-process line connected).
    bool ConnectLine()
    {
        if (!line->Connect()) return false;
        ClearInput();
        output.clear();
        outputBlocked = false;
        return true;
    }

    // The tool's opening sees the line go.
    void DisconnectLine()
    {
        line->Disconnect();
        ClearInput();
        output.clear();
        outputBlocked = false;
    }

    void DoHangUp()
    {
        // Marked first: whoever sees the line drop also sees IsHungUp().
        {
            std::lock_guard lock(mutex);
            hungUp = true;
        }
        DisconnectLine();
        Log("sim: hung up");
    }

    bool DoComeBack()
    {
        if (line->Connected()) return true;
        const bool ok = ConnectLine();
        {
            std::lock_guard lock(mutex);
            hungUp = !ok;
        }
        Log(ok ? "sim: back on " + line->Path() : "sim: could not plug the line in again");
        return ok;
    }

    // Queues bytes from `at` on, behind whatever is still waiting; paced, one
    // byte every kByteTime as the line would deliver them.
    void Enqueue(std::span<const std::uint8_t> bytes, Clock::time_point at, bool pace)
    {
        Clock::time_point start = at;
        if (!output.empty()) start = std::max(start, output.back().due);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto due = pace ? start + kByteTime * static_cast<long>(i + 1) : start;
            output.push_back({due, bytes[i]});
        }
    }

    void HandleFrame(std::vector<std::uint8_t> frame, const CommandSpec& entry, Clock::time_point at)
    {
        const std::size_t n = frame.size();
        const std::uint16_t crc = FrameCrc(frame.data(), n - 3);
        const bool ok = frame[n - 3] == (crc >> 8) && frame[n - 2] == (crc & 0xFF) && frame[n - 1] == kFrameEnd;

        std::vector<std::uint8_t> reply;
        Clock::time_point due = at;
        bool hangUpNow = false;
        bool pace = false;
        std::string note;
        std::optional<RadioState> changed;
        {
            std::lock_guard lock(mutex);
            frames.push_back({frame, at, ok});
            if (!ok) {
                note = "bad checksum, not answered";
            } else {
                Fault fault;
                if (auto it = faults.find(entry.command); it != faults.end()) {
                    fault = it->second;
                    if (it->second.count > 0 && --it->second.count == 0) faults.erase(it);
                }
                const bool fits = PayloadFits(frame, entry);
                const auto awaited = fits ? ReplyWithCode(static_cast<std::uint8_t>(entry.awaitedReply),
                                                          state.block, fault.nakCode)
                                          : ReplyWithCode(ReplyNak, state.block, kNakBadPayload);
                bool act = fault.carryOut;
                switch (fault.kind) {
                case FaultKind::None: reply = awaited; act = true; break;
                case FaultKind::Silent: note = "fault: silent"; break;
                case FaultKind::Nak:
                    reply = ReplyWithCode(ReplyNak, state.block, fault.nakCode);
                    note = "fault: nak";
                    break;
                case FaultKind::OtherReply:
                    reply = ReplyWithCode(fault.otherCode, fault.otherBlock.value_or(state.block), fault.nakCode);
                    note = "fault: other reply";
                    break;
                case FaultKind::CorruptChecksum:
                    reply = awaited;
                    reply[reply.size() - 2] ^= 0xFF;
                    note = "fault: corrupt checksum";
                    break;
                case FaultKind::Truncated:
                    reply.assign(awaited.begin(), awaited.begin() + static_cast<long>(awaited.size() / 2));
                    note = "fault: truncated";
                    break;
                case FaultKind::GarbageBefore:
                    reply = fault.garbage;
                    reply.insert(reply.end(), awaited.begin(), awaited.end());
                    act = true;
                    note = "fault: garbage before";
                    break;
                case FaultKind::Delay:
                    reply = awaited;
                    due = at + fault.delay;
                    act = true;
                    note = "fault: delay " + std::to_string(fault.delay.count()) + " ms";
                    break;
                case FaultKind::HangUp:
                    hangUpNow = true;
                    note = "fault: hang up";
                    break;
                case FaultKind::StoresOther:
                    reply = awaited;
                    act = true;
                    note = "fault: stores another block";
                    break;
                }
                if (!fits) note += note.empty() ? "payload header wrong" : ", payload header wrong";
                if (act && fits) Apply(state, frame, entry.command);
                if (act && fits && fault.kind == FaultKind::StoresOther && entry.command == Command::WriteBlock &&
                    fault.storeIndex < state.block.size()) {
                    state.block[fault.storeIndex] ^= fault.storeXor;
                }
                if (act && fits) changed = state;
            }
            pace = paced;
        }
        // Outside the lock, so the observer may read State(); before the
        // reply, so whoever has seen the reply sees what the observer did.
        if (changed) TellObserver(*changed);
        Log("rx " + ToHex(frame) + "  (" + entry.name + (note.empty() ? "" : ", " + note) + ")");
        if (hangUpNow) {
            DoHangUp();
            return;
        }
        if (!reply.empty()) {
            Log("tx " + ToHex(reply));
            Enqueue(reply, due, pace);
        }
    }

    // Cuts whole frames off the front of the input. Anything that does not
    // start 01 72 <known code> is skipped a byte at a time. Paced, a frame is
    // taken only once the line could have carried it: its length in byte
    // times from its first byte (or from the end of the frame before it);
    // until then it waits in rxPending.
    void Parse(Clock::time_point now)
    {
        bool pacing = false;
        {
            std::lock_guard lock(mutex);
            pacing = paced;
        }
        rxPending.reset();
        std::size_t skip = 0;
        auto flushSkipped = [&] {
            if (skip == 0) return;
            Log("rx " + ToHex(std::span(input.data(), skip)) + "  (skipped)");
            DropInput(skip);
            skip = 0;
        };
        while (skip < input.size()) {
            const std::size_t left = input.size() - skip;
            const std::uint8_t* p = input.data() + skip;
            if (p[0] != kFrameStart || (left > 1 && p[1] != kCommandMarker)) {
                ++skip;
                continue;
            }
            if (left < 3) break;
            const CommandSpec* entry = FindCommand(p[2]);
            if (entry == nullptr) {
                ++skip;
                continue;
            }
            if (left < entry->frameLength) break;
            Clock::time_point at = inputAt[skip + entry->frameLength - 1];
            if (pacing) {
                const auto received =
                    std::max(inputAt[skip], rxLineFree) + kByteTime * static_cast<long>(entry->frameLength);
                if (received > now) {
                    rxPending = received;
                    break;
                }
                rxLineFree = received;
                at = received;
            }
            flushSkipped();
            std::vector<std::uint8_t> frame(input.begin(), input.begin() + static_cast<long>(entry->frameLength));
            DropInput(entry->frameLength);
            HandleFrame(std::move(frame), *entry, at);
            if (!line->Connected()) return;  // hung up by a fault
        }
        flushSkipped();
    }

    // A partial frame that has waited kFrameGap for its next byte is garbage:
    // drop its first byte and look again at what follows it. A whole frame
    // waiting for its line time is no partial one: it is taken first.
    void DropStale(Clock::time_point now)
    {
        if (rxPending && *rxPending <= now) Parse(now);
        while (line->Connected() && !input.empty() && !rxPending && now - lastInput >= kFrameGap) {
            Log("rx " + ToHex(std::span(input.data(), 1)) + "  (stale, dropped)");
            DropInput(1);
            Parse(now);
        }
    }

    // Takes what the tool sent; false when nothing was there.
    bool ReadInput()
    {
        std::uint8_t buffer[512];
        std::size_t got = line->Read(buffer, sizeof buffer);
        if (got == 0) return false;
        // Checked before the new bytes join the old ones: when this thread
        // was slow to run, the old part must not be completed by them.
        DropStale(Clock::now());
        while (got > 0) {
            input.insert(input.end(), buffer, buffer + got);
            inputAt.insert(inputAt.end(), got, Clock::now());
            got = line->Read(buffer, sizeof buffer);
        }
        lastInput = Clock::now();
        Parse(lastInput);
        return true;
    }

    void WriteDue(Clock::time_point now)
    {
        if (!line->Connected()) return;
        std::vector<std::uint8_t> due;
        for (const auto& out : output) {
            if (out.due > now) break;
            due.push_back(out.byte);
        }
        if (due.empty()) return;
        const long written = line->Write(due.data(), due.size());
        if (written < 0) {
            output.clear();
            outputBlocked = false;
            return;
        }
        output.erase(output.begin(), output.begin() + written);
        outputBlocked = static_cast<std::size_t>(written) < due.size();
    }

    void Serve()
    {
        // Paced bytes are due every 130 us: a wake-up may not be late by
        // more than a real line ever is.
        TightenTimerSlack();
        for (;;) {
            Request todo = Request::None;
            std::vector<std::vector<std::uint8_t>> extra;
            bool pace = false;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                todo = request;
                extra.swap(unsolicited);
                pace = paced;
            }
            if (todo != Request::None) {
                const bool ok = todo == Request::HangUp ? (DoHangUp(), true) : DoComeBack();
                std::lock_guard lock(mutex);
                request = Request::None;
                requestOk = ok;
                requestDone.notify_all();
            }
            if (line->Connected()) {
                for (const auto& bytes : extra) {
                    Log("tx " + ToHex(bytes) + "  (unsolicited)");
                    Enqueue(bytes, Clock::now(), pace);
                }
            }

            // Sleep until input, a wake-up, the next reply byte, the end of a
            // received frame's line time or the moment a partial frame goes
            // stale.
            std::optional<Clock::time_point> deadline;
            if (!output.empty() && !outputBlocked) deadline = output.front().due;
            if (!input.empty()) {
                const auto stale = rxPending ? *rxPending : lastInput + kFrameGap;
                deadline = deadline ? std::min(*deadline, stale) : stale;
            }
            // Paced, the thread wakes a little before the moment and spins
            // through the rest: a timer on an idle virtual processor fires 50
            // to 100 us late, and a line's bytes never are.
            if (pace && deadline) *deadline -= kSpinAhead;
            line->Wait(deadline, outputBlocked);
            // A blocked line is tried again; it blocks again if it must.
            outputBlocked = false;
            if (line->Connected()) ReadInput();
            const auto now = Clock::now();
            DropStale(now);
            WriteDue(now);
        }
    }

    // Runs a hang-up or come-back on the serving thread, which owns the
    // descriptors, and waits until it is done.
    bool Ask(Request what)
    {
        std::unique_lock lock(mutex);
        if (!running || !serving) return false;
        request = what;
        Wake();
        requestDone.wait(lock, [&] { return request == Request::None; });
        return requestOk;
    }
};

SimRadio::SimRadio() : SimRadio(DefaultTransport()) {}

SimRadio::SimRadio(Transport transport) : impl_(std::make_unique<Impl>())
{
    impl_->transport = transport;
}

SimRadio::~SimRadio() { Stop(); }

bool SimRadio::Start()
{
    Impl& d = *impl_;
    if (d.running) return true;
    if (d.transport == Transport::InProcess) {
        d.inProcessPort = std::make_shared<InProcessPort>();
        d.line = std::make_unique<InProcessLine>(d.inProcessPort);
    } else {
        d.line = MakePseudoTerminalLine();
    }
    if (!d.line || !d.ConnectLine()) {
        d.line.reset();
        d.inProcessPort.reset();
        return false;
    }
    {
        std::lock_guard lock(d.mutex);
        d.stopping = false;
        d.hungUp = false;
        d.running = true;
        d.serving = true;
    }
    d.thread = std::thread([&d] {
        d.Serve();
        std::lock_guard lock(d.mutex);
        d.serving = false;
        d.request = Impl::Request::None;
        d.requestOk = false;
        d.requestDone.notify_all();
    });
    d.Log("sim: serving on " + d.line->Path());
    return true;
}

void SimRadio::Stop()
{
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        if (!d.running) return;
        d.stopping = true;
    }
    d.Wake();
    d.thread.join();
    {
        std::lock_guard lock(d.mutex);
        d.running = false;
    }
    d.DisconnectLine();
    d.line.reset();
}

std::string SimRadio::PortPath() const
{
    return impl_->line ? impl_->line->Path() : std::string();
}

std::shared_ptr<InProcessPort> SimRadio::InProcessEnd() const
{
    return impl_->inProcessPort;
}



RadioState SimRadio::State() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

void SimRadio::SetBlock(const std::array<std::uint8_t, 28>& block)
{
    RadioState changed;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state.block = block;
        changed = impl_->state;
    }
    impl_->TellObserver(changed);
}

void SimRadio::SetStateObserver(std::function<void(const RadioState&)> observer)
{
    std::lock_guard lock(impl_->observerMutex);
    impl_->stateObserver = std::move(observer);
}

std::vector<ReceivedFrame> SimRadio::Frames() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

std::vector<std::string> SimRadio::CommandNames() const
{
    std::vector<std::string> names;
    for (const ReceivedFrame& frame : Frames()) {
        const CommandSpec* command = FindCommand(frame.Code());
        names.push_back(command ? command->name : "?");
    }
    return names;
}

std::size_t SimRadio::CountFrames(Command command) const
{
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->frames.begin(), impl_->frames.end(), [&](const auto& f) {
        return f.Code() == static_cast<std::uint8_t>(command);
    }));
}

void SimRadio::ClearFrames()
{
    std::lock_guard lock(impl_->mutex);
    impl_->frames.clear();
}

void SimRadio::SetFault(Command command, Fault fault)
{
    std::lock_guard lock(impl_->mutex);
    if (fault.kind == FaultKind::None || fault.count == 0) {
        impl_->faults.erase(command);
    } else {
        impl_->faults[command] = std::move(fault);
    }
}

void SimRadio::ClearFaults()
{
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

void SimRadio::SetPaced(bool paced)
{
    std::lock_guard lock(impl_->mutex);
    impl_->paced = paced;
}

void SimRadio::SendUnsolicited(const std::vector<std::uint8_t>& bytes)
{
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->running) return;
        impl_->unsolicited.push_back(bytes);
    }
    impl_->Wake();
}

void SimRadio::HangUp() { impl_->Ask(Impl::Request::HangUp); }

bool SimRadio::ComeBack() { return impl_->Ask(Impl::Request::ComeBack); }

bool SimRadio::IsHungUp() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->hungUp;
}

void SimRadio::SetLogging(bool on)
{
    std::lock_guard lock(impl_->mutex);
    impl_->logging = on;
}

}  // namespace trelvik::sim
