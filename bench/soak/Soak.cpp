// Soak: many live steps and read/write cycles through the window logic against
// the simulated radio (paced at 76800 baud), with faults switched on and off
// at random from a seed. It watches that every job ends within its bound (the
// time-outs of all its commands' tries plus 1 s), that resident memory,
// threads and descriptors stay flat, and that what the window holds and what
// the radio holds agree after each good write and after a final fault-free
// read and write.
//
//   soak_bench [--quick] [--steps N] [--cycles N] [--seed N] [--fault-rate P]
//
// Exit status 1 on a hang, a block mismatch or a failed fault-free end.

#include <dirent.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "model/ParameterImage.h"
#include "protocol/Frame.h"
#include "sim/SimRadio.h"
#include "tests/support/HeadlessWindow.h"
#include "tests/support/QueueUiThread.h"
#include "tests/support/RecordingView.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::FaultKind;

struct Options {
    int liveSteps = 1000;
    int cycles = 50;
    unsigned seed = 7;
    double faultRate = 0.15;  // chance that a command of a job gets a fault
};

// A "Key:   1234 kB" line of /proc/self/status, as a number.
long StatusField(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t keyLength = std::strlen(key);
    while (std::getline(status, line)) {
        if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == ':') {
            return std::strtol(line.c_str() + keyLength + 1, nullptr, 10);
        }
    }
    return -1;
}

long OpenDescriptors()
{
    long count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count - 1;  // the directory's own descriptor
}

struct Resources {
    long rssKb = StatusField("VmRSS");
    long threads = StatusField("Threads");
    long descriptors = OpenDescriptors();
};

const char* KindName(FaultKind kind)
{
    switch (kind) {
    case FaultKind::None: return "none";
    case FaultKind::Silent: return "silent";
    case FaultKind::Nak: return "nak";
    case FaultKind::OtherReply: return "other reply";
    case FaultKind::CorruptChecksum: return "corrupt checksum";
    case FaultKind::Truncated: return "truncated";
    case FaultKind::GarbageBefore: return "garbage before";
    case FaultKind::Delay: return "delay";
    case FaultKind::HangUp: return "hang-up";
    case FaultKind::StoresOther: return "stores another block";
    }
    return "?";
}

// Per job kind: how many ran, how long the longest took, how close any came
// to its bound, and how many did not end within it.
struct JobStats {
    int jobs = 0;
    int noJob = 0;  // the action launched nothing (a control was disabled)
    double maxMs = 0;
    double maxOfBound = 0;
    int hangs = 0;
    double totalMs = 0;
};

class Soak {
public:
    explicit Soak(const Options& options) : options_(options), random_(options.seed)
    {
        if (!radio.Start()) {
            std::fprintf(stderr, "soak: no pseudo-terminal for the simulated radio\n");
            std::exit(2);
        }
        radio.SetPaced(true);
        CQuorbelDlg::Settings settings;
        settings.port.fixedPath = radio.PortPath();
        dlg = testing::OpenHeadlessWindow(ui, view, image, settings);
    }

    ~Soak()
    {
        testing::CloseHeadlessWindow(ui, view, dlg);
    }

    int Run()
    {
        const auto begin = Clock::now();
        // One clean read first, so the start figures include what every job
        // allocates once (thread stacks, the port's buffers).
        if (!Read(false)) return Fail("the first, fault-free read failed");
        start_ = Settled();
        peakRssKb_ = start_.rssKb;

        const int cycleEvery = options_.cycles > 0 ? std::max(1, options_.liveSteps / options_.cycles) : 0;
        int cyclesDone = 0;
        // Counted by the steps that launched a job; a step a disabled control
        // swallowed is tried again (within reason). A cycle every
        // `cycleEvery` steps.
        int step = 0;
        for (int tried = 0; step < options_.liveSteps && tried < 2 * options_.liveSteps && !stuck_; ++tried) {
            if (cycleEvery > 0 && cyclesDone < options_.cycles && cyclesDone * cycleEvery <= step) {
                Cycle();
                ++cyclesDone;
            }
            if (!LiveStep()) continue;
            ++step;
            if (step % 100 == 0) Progress(step, begin);
        }
        while (cyclesDone < options_.cycles && !stuck_) {
            Cycle();
            ++cyclesDone;
        }
        if (stuck_) {
            // Closing the window would wait for that job for ever.
            Report("a job did not end within a minute past its bound; giving up without closing the window");
            std::fflush(stdout);
            std::_Exit(1);
        }

        const bool cleanEnd = FaultFreeEnd();
        const Resources end = Settled();
        Summary(end, std::chrono::duration<double>(Clock::now() - begin).count(), cleanEnd);
        return hangs_ == 0 && mismatches_ == 0 && cleanEnd ? 0 : 1;
    }

private:
    // ---- faults ----
    FaultKind PickKind()
    {
        // Hang-ups are rare: each costs a reopened pty and a port error box.
        static constexpr std::array<std::pair<FaultKind, int>, 8> kWeights{{
            {FaultKind::Silent, 20},
            {FaultKind::Nak, 15},
            {FaultKind::OtherReply, 10},
            {FaultKind::CorruptChecksum, 15},
            {FaultKind::Truncated, 15},
            {FaultKind::GarbageBefore, 15},
            {FaultKind::Delay, 15},
            {FaultKind::HangUp, 1},
        }};
        int total = 0;
        for (const auto& w : kWeights) total += w.second;
        int pick = std::uniform_int_distribution<int>(0, total - 1)(random_);
        for (const auto& w : kWeights) {
            if (pick < w.second) return w.first;
            pick -= w.second;
        }
        return FaultKind::Silent;
    }

    void ArmFaults(const std::vector<Command>& commands)
    {
        radio.ClearFaults();
        for (Command command : commands) {
            if (std::uniform_real_distribution<double>(0, 1)(random_) >= options_.faultRate) continue;
            const CommandSpec& entry = CommandInfo(command);
            sim::Fault fault;
            fault.kind = PickKind();
            // Mostly one or two frames; now and then every try, so the
            // command fails and the job ends at its failure path.
            fault.count = std::uniform_int_distribution<int>(0, 9)(random_) == 0
                              ? entry.tries
                              : std::uniform_int_distribution<int>(1, 2)(random_);
            fault.carryOut = std::uniform_int_distribution<int>(0, 1)(random_) == 1;
            fault.otherCode = static_cast<std::uint8_t>(entry.awaitedReply == ReplyAck ? ReplyPing : ReplyAck);
            fault.nakCode = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 3)(random_));
            // Up to a little past the first try's time-out: a late reply
            // then lands in the next try.
            fault.delay = std::chrono::milliseconds(
                std::uniform_int_distribution<int>(0, entry.firstTimeoutMs + 200)(random_));
            fault.garbage.resize(std::uniform_int_distribution<std::size_t>(1, 40)(random_));
            for (auto& b : fault.garbage) b = static_cast<std::uint8_t>(random_() & 0xFF);
            ++faultsArmed_[fault.kind];
            radio.SetFault(command, fault);
        }
        // Now and then stray bytes wait on the line before the job opens it.
        if (std::uniform_int_distribution<int>(0, 49)(random_) == 0) {
            std::vector<std::uint8_t> stray(std::uniform_int_distribution<std::size_t>(1, 16)(random_));
            for (auto& b : stray) b = static_cast<std::uint8_t>(random_() & 0xFF);
            radio.SendUnsolicited(stray);
        }
    }

    // ---- one job ----
    // Runs the action that launches a job, waits for the job to end within
    // its bound, then switches the faults off and plugs a hung-up radio back
    // in. False when the action launched no job.
    bool Job(const std::string& kind, const std::vector<Command>& commands, bool faults,
             const std::function<void()>& action)
    {
        int boundMs = 1000;
        for (Command command : commands) boundMs += CommandInfo(command).TotalTimeoutMs();
        if (faults) ArmFaults(commands);
        radio.ClearFrames();

        JobStats& stats = stats_[kind];
        const auto start = Clock::now();
        action();
        const auto left = std::chrono::milliseconds(boundMs) -
                          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        bool ended = dlg->WaitUntilIdle(std::max(left, 0ms));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!ended) {
            ++hangs_;
            ++stats.hangs;
            std::fprintf(stderr, "soak: %s job not ended within its bound of %d ms (seed %u)\n", kind.c_str(),
                         boundMs, options_.seed);
            if (!dlg->WaitUntilIdle(60s)) {
                stuck_ = true;
                return true;
            }
        }
        radio.ClearFaults();
        // The headless view records every box and status text; dropped here
        // so that the memory figures are the tool's, not the records'.
        const auto boxes = view.MessageBoxes();
        boxesShown_ += static_cast<int>(boxes.size());
        view.ClearMessageBoxes();
        view.ClearStatusHistory();
        if (radio.IsHungUp()) {
            ++hangUps_;
            radio.ComeBack();
        }
        if (radio.Frames().empty()) {
            ++stats.noJob;
            const LiveSnapshot live = dlg->Live().Snapshot();
            std::fprintf(stderr, "soak: %s launched no job (status \"%s\", tuning mode %d, adjust idle %d, ptt %d)\n",
                         kind.c_str(), view.Text(ids::StatusLine).c_str(), live.tuningMode ? 1 : 0,
                         live.adjustIdle ? 1 : 0, live.transmitterOn ? 1 : 0);
            for (const auto& box : boxes) std::fprintf(stderr, "soak:   box \"%s\"\n", box.text.c_str());
            return false;
        }
        ++stats.jobs;
        stats.totalMs += ms;
        stats.maxMs = std::max(stats.maxMs, ms);
        stats.maxOfBound = std::max(stats.maxOfBound, ms / boundMs);
        const long rss = StatusField("VmRSS");
        peakRssKb_ = std::max(peakRssKb_, rss);
        return true;
    }

    // The figures once the last worker has left: it signals its end just
    // before its thread returns.
    static Resources Settled()
    {
        std::this_thread::sleep_for(100ms);
        return Resources{};
    }

    bool TuningMode() const { return dlg->Live().TuningMode(); }
    bool TransmitterOn() const { return dlg->Live().TransmitterOn(); }

    // ---- the user's actions ----
    bool Read(bool faults)
    {
        Job("read", {Command::Ping, Command::EnterTuningMode, Command::ReadBlock}, faults,
            [&] { view.Click(ids::Start); });
        band_ = -1;  // a read hands the focus to the VCTCXO field
        return TuningMode() && dlg->Live().AdjustIdle();
    }

    // Reads until a read succeeds; faults stay on.
    bool ReadUntilReady()
    {
        for (int attempt = 0; attempt < 20 && !stuck_; ++attempt) {
            if (Read(true)) return true;
        }
        return false;
    }

    void Toggle(bool faults)
    {
        const std::vector<Command> commands{TransmitterOn() ? Command::TransmitOff : Command::TransmitOn};
        if (!Job("ptt toggle", commands, faults, [&] { view.Click(ids::PttToggle); })) {
            ReadUntilReady();  // a NAK disabled PTT Toggle; a read enables it again
        }
    }

    // Power steps and pot steps, with the transmit setup that the first step
    // of a level (or every pot step) runs.
    std::vector<Command> LiveCommands(bool setup, Command adjust) const
    {
        std::vector<Command> commands;
        if (setup) {
            if (TransmitterOn()) commands.push_back(Command::TransmitOff);
            commands.push_back(Command::SetTestChannel);
            commands.push_back(Command::TransmitOn);
        }
        commands.push_back(adjust);
        return commands;
    }

    // True when the step launched a job.
    bool LiveStep()
    {
        if ((!TuningMode() || !dlg->Live().AdjustIdle()) && !ReadUntilReady()) return false;
        const int delta = std::uniform_int_distribution<int>(0, 1)(random_) == 0 ? -1 : +1;
        if (std::uniform_int_distribution<int>(0, 9)(random_) == 0) {
            view.FocusOn(ids::VctcxoFrequency);
            band_ = -1;
            return Job("pot step", LiveCommands(true, Command::SetPotLive), true,
                       [&] { view.Spin(ids::PotSpin, delta); });
        }
        if (band_ < 0 || std::uniform_int_distribution<int>(0, 9)(random_) == 0) {
            band_ = std::uniform_int_distribution<int>(0, 4)(random_);
            view.FocusOn(ids::BandFrequency[static_cast<std::size_t>(band_)]);  // resets the level counts
        }
        const bool high = std::uniform_int_distribution<int>(0, 3)(random_) == 0;
        const auto b = static_cast<std::size_t>(band_);
        const LiveSnapshot live = dlg->Live().Snapshot();
        const bool setup = (high ? live.highAdjustCount : live.lowAdjustCount) == 0;
        return Job(setup ? "power step, setup" : "power step", LiveCommands(setup, Command::SetPowerLive), true,
                   [&] { view.Spin(high ? ids::HighPowerSpin[b] : ids::LowPowerSpin[b], delta); });
    }

    // A read, the transmitter off if it is on, and a write. A write that ends
    // well must have put the window's block into the radio.
    void Cycle()
    {
        ++cyclesRun_;
        if (!ReadUntilReady()) return;
        for (int attempt = 0; attempt < 10 && TransmitterOn() && !stuck_; ++attempt) Toggle(true);
        if (TransmitterOn()) return;
        if (!Write(true)) ReadUntilReady();
    }

    bool Write(bool faults)
    {
        const bool launched =
            Job("write", {Command::WriteBlock, Command::ExitTuningMode}, faults, [&] { view.Click(ids::Write); });
        const bool done = launched && !TuningMode() && view.Text(ids::StatusLine) == text::Completed;
        if (done) {
            ++writesDone_;
            if (radio.State().block != image.Block()) {
                ++mismatches_;
                std::fprintf(stderr, "soak: after a good write the radio's block differs from the window's\n");
            }
        }
        return done;
    }

    // With every fault off: a read must bring the radio's block into the
    // window, and after a few steps (which change the window's block only)
    // a write must bring it back into the radio.
    bool FaultFreeEnd()
    {
        radio.ClearFaults();
        if (!Read(false)) return Report("the final read failed");
        if (image.Block() != radio.State().block) {
            ++mismatches_;
            return Report("after the final read the window's block differs from the radio's");
        }
        view.Spin(ids::PotSpin, +1);
        dlg->WaitUntilIdle(30s);
        view.FocusOn(ids::BandFrequency[2]);
        view.Spin(ids::HighPowerSpin[2], +1);
        dlg->WaitUntilIdle(30s);
        if (image.Block() == radio.State().block) return Report("the final steps did not change the window's block");
        if (TransmitterOn()) Toggle(false);
        const int writesBefore = radio.State().writeCount;
        if (!Write(false)) return Report("the final write failed");
        if (radio.State().writeCount != writesBefore + 1) return Report("the final write did not reach the radio");
        finalBlock_ = radio.State().block == image.Block();
        if (!finalBlock_) {
            ++mismatches_;
            return Report("after the final write the radio's block differs from the window's");
        }
        return true;
    }

    bool Report(const char* what)
    {
        std::fprintf(stderr, "soak: %s\n", what);
        return false;
    }

    int Fail(const char* what)
    {
        Report(what);
        return 1;
    }

    int LiveStepsRun() const
    {
        int n = 0;
        for (const auto& [kind, stats] : stats_) {
            if (kind.rfind("power step", 0) == 0 || kind == "pot step") n += stats.jobs;
        }
        return n;
    }

    void Progress(int steps, Clock::time_point begin)
    {
        std::printf("  %5d steps  %6.1f s  VmRSS %ld kB  hangs %d\n", steps,
                    std::chrono::duration<double>(Clock::now() - begin).count(), StatusField("VmRSS"), hangs_);
        std::fflush(stdout);
    }

    void Summary(const Resources& end, double seconds, bool cleanEnd)
    {
        std::printf("\nsoak: seed %u, fault rate %.2f per command, %.1f s\n", options_.seed, options_.faultRate,
                    seconds);
        std::printf("live steps run      %d (asked %d)\n", LiveStepsRun(), options_.liveSteps);
        std::printf("read/write cycles   %d (asked %d), writes completed %d\n", cyclesRun_, options_.cycles,
                    writesDone_);
        std::printf("\n%-20s %6s %8s %9s %9s %10s %6s\n", "job", "jobs", "no job", "mean ms", "max ms", "max/bound",
                    "hangs");
        int jobs = 0;
        for (const auto& [kind, s] : stats_) {
            jobs += s.jobs;
            std::printf("%-20s %6d %8d %9.1f %9.1f %10.2f %6d\n", kind.c_str(), s.jobs, s.noJob,
                        s.jobs > 0 ? s.totalMs / s.jobs : 0.0, s.maxMs, s.maxOfBound, s.hangs);
        }
        std::printf("\nfaults armed:");
        for (const auto& [kind, n] : faultsArmed_) std::printf(" %s %d,", KindName(kind), n);
        std::printf(" radio hang-ups %d\n", hangUps_);
        std::printf("jobs %d, message boxes %d\n", jobs, boxesShown_);
        std::printf("hangs (jobs over their bound) %d\n", hangs_);
        std::printf("VmRSS    start %ld kB, end %ld kB, peak %ld kB\n", start_.rssKb, end.rssKb, peakRssKb_);
        std::printf("threads  start %ld, end %ld\n", start_.threads, end.threads);
        std::printf("fds      start %ld, end %ld\n", start_.descriptors, end.descriptors);
        std::printf("block mismatches %d; final fault-free read/write %s, blocks %s\n", mismatches_,
                    cleanEnd ? "ok" : "FAILED", finalBlock_ ? "equal" : "DIFFER");
        std::printf("result: %s\n", hangs_ == 0 && mismatches_ == 0 && cleanEnd ? "PASS" : "FAIL");
    }

    Options options_;
    std::mt19937 random_;

    sim::SimRadio radio;
    testing::QueueUiThread ui;
    testing::RecordingView view{ui};
    ParameterImage image;
    std::unique_ptr<CQuorbelDlg> dlg;

    int band_ = -1;  // the band whose power editors are open, -1 none
    std::map<std::string, JobStats> stats_;
    std::map<FaultKind, int> faultsArmed_;
    int hangs_ = 0;
    bool stuck_ = false;
    int hangUps_ = 0;
    int boxesShown_ = 0;
    int mismatches_ = 0;
    int cyclesRun_ = 0;
    int writesDone_ = 0;
    bool finalBlock_ = false;
    Resources start_;
    long peakRssKb_ = 0;
};

bool ParseArgs(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--quick") {
            options.liveSteps = 100;
            options.cycles = 5;
        } else if (arg == "--steps" && hasValue) {
            options.liveSteps = std::atoi(argv[++i]);
        } else if (arg == "--cycles" && hasValue) {
            options.cycles = std::atoi(argv[++i]);
        } else if (arg == "--seed" && hasValue) {
            options.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--fault-rate" && hasValue) {
            options.faultRate = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--steps N] [--cycles N] [--seed N] [--fault-rate P]\n",
                         argv[0]);
            return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace trelvik

int main(int argc, char** argv)
{
    trelvik::Options options;
    if (!trelvik::ParseArgs(argc, argv, options)) return 2;
    std::printf("soak: %d live steps, %d read/write cycles, seed %u\n", options.liveSteps, options.cycles,
                options.seed);
    std::fflush(stdout);
    trelvik::Soak soak(options);
    return soak.Run();
}
