// What a job costs over the line's own time: each job runs against the
// simulated radio paced at 76800 baud (10 bits a byte, both directions: the
// radio takes a command only once its bytes could have crossed the line, and
// sends each reply byte when the line would deliver it), and the wall time
// from the user's action on the window's thread to the worker's end is
// divided by the line time of every byte the job put on the line and got
// back.
//
// The machine may be shared, so each job is timed on its own: `ratio` is the
// median job's wall time over its line time, `ratio_best` the fastest job's,
// which shows what the code costs when nothing else wants the processors.

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "jobs/Jobs.h"
#include "jobs/RadioSession.h"
#include "model/ParameterImage.h"
#include "sim/SimRadio.h"
#include "tests/support/HeadlessWindow.h"
#include "tests/support/QueueUiThread.h"
#include "tests/support/RecordingView.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kByteSeconds = 10.0 / 76800.0;

// Bytes of the reply the radio sends to each command.
std::size_t ReplyLength(std::uint8_t code)
{
    if (code == static_cast<std::uint8_t>(Command::Ping)) return 9;
    if (code == static_cast<std::uint8_t>(Command::ReadBlock)) return 38;
    return 6;  // ACK
}

// Line seconds of the frames the radio took and of its replies to them.
double LineSeconds(const std::vector<sim::ReceivedFrame>& frames)
{
    std::size_t bytes = 0;
    for (const auto& f : frames) bytes += f.bytes.size() + ReplyLength(f.Code());
    return static_cast<double>(bytes) * kByteSeconds;
}

class Bench {
public:
    // transcribed: the session's transcript is kept in a temporary folder,
    // as the program keeps it in the user's state folder; otherwise it is
    // kept nowhere, as in the tests.
    explicit Bench(bool transcribed = false)
    {
        radio.Start();
        std::array<std::uint8_t, 28> block{};
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
        radio.SetBlock(block);
        radio.SetPaced(true);
        CQuorbelDlg::Settings settings;
        settings.port.fixedPath = radio.PortPath();
        if (transcribed) {
            std::string pattern = (std::filesystem::temp_directory_path() / "trelvik-bench-XXXXXX").string();
            if (::mkdtemp(pattern.data()) != nullptr) transcripts = pattern;
            settings.transcriptDirectory = transcripts;
        }
        dlg = testing::OpenHeadlessWindow(ui, view, image, settings);
    }
    ~Bench()
    {
        testing::CloseHeadlessWindow(ui, view, dlg);
        if (!transcripts.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(transcripts, ignored);
        }
    }

    // Runs one user action to the worker's end; returns wall seconds and
    // line seconds of the job's bytes. The clock starts on the window's
    // thread, where a real click is handled: carrying the action there from
    // the benchmark's thread is this harness's cost, not the program's.
    std::pair<double, double> Run(const std::function<void()>& action)
    {
        radio.ClearFrames();
        Clock::time_point start;
        ui.Invoke([&] {
            start = Clock::now();
            action();
        });
        dlg->WaitUntilIdle(30s);
        // Stopped by the worker itself, not by this thread's wake-up after it.
        const double wall = std::chrono::duration<double>(dlg->LastJobEnd() - start).count();
        const double line = LineSeconds(radio.Frames());
        ui.Invoke([] {});
        return {wall, line};
    }

    sim::SimRadio radio;
    testing::QueueUiThread ui;
    testing::RecordingView view{ui};
    ParameterImage image;
    std::unique_ptr<CQuorbelDlg> dlg;
    std::filesystem::path transcripts;
};

// Wall and line seconds of each timed job. The first live step with setup
// has no transmitter to switch off, so jobs of one kind may differ in bytes:
// each is measured against its own line time.
using Jobs = std::vector<std::pair<double, double>>;

void Report(benchmark::State& state, Jobs t)
{
    if (t.empty()) return;
    auto ratio = [](const std::pair<double, double>& job) { return job.first / job.second; };
    std::sort(t.begin(), t.end(), [&](const auto& a, const auto& b) { return ratio(a) < ratio(b); });
    const auto& median = t[t.size() / 2];
    state.counters["wall_ms"] = median.first * 1000.0;
    state.counters["line_ms"] = median.second * 1000.0;
    state.counters["ratio"] = ratio(median);
    state.counters["ratio_best"] = ratio(t.front());
}

void BM_ReadJob(benchmark::State& state)
{
    Bench bench;
    Jobs jobs;
    for (auto _ : state) jobs.push_back(bench.Run([&] { bench.view.Click(ids::Start); }));
    Report(state, std::move(jobs));
}

void BM_WriteJob(benchmark::State& state)
{
    Bench bench;
    Jobs jobs;
    for (auto _ : state) {
        state.PauseTiming();
        bench.Run([&] { bench.view.Click(ids::Start); });
        state.ResumeTiming();
        jobs.push_back(bench.Run([&] { bench.view.Click(ids::Write); }));
    }
    Report(state, std::move(jobs));
}

// A live power step: with setup (the first step after the band's field took
// the focus) and without (the steps after it); and without setup once more
// with every frame and the job's start and end written to a transcript file.
void BM_LiveStep(benchmark::State& state, bool withSetup, bool transcribed)
{
    Bench bench(transcribed);
    bench.Run([&] { bench.view.Click(ids::Start); });
    bench.view.FocusOn(ids::BandFrequency[1]);
    if (!withSetup) bench.Run([&] { bench.view.Spin(ids::LowPowerSpin[1], +1); });  // the setup, once
    Jobs jobs;
    for (auto _ : state) {
        if (withSetup) {
            state.PauseTiming();
            bench.view.FocusOn(ids::BandFrequency[1]);  // resets the counters
            state.ResumeTiming();
        }
        jobs.push_back(bench.Run([&] { bench.view.Spin(ids::LowPowerSpin[1], +1); }));
    }
    Report(state, std::move(jobs));
}

// When the session saw each frame: sent frames on the job's thread, replies
// on whichever thread read them.
class FrameTimes final : public FrameObserver {
public:
    void OnFrame(const FrameRecord& frame) override
    {
        std::lock_guard lock(mutex);
        times.push_back(frame.at);
    }
    std::vector<Clock::time_point> Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(times, {});
    }

private:
    std::mutex mutex;
    std::vector<Clock::time_point> times;  // sent, reply, sent, reply
};

class NoReport final : public JobReport {
public:
    void OnJobProgress(JobProgress) override {}
};

double MedianOf(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The same write job without the window: run on this thread through the
// session alone (open, both commands, close), each job straight after the
// last. What it leaves out of BM_WriteJob's time is the window's share: the
// action on the window's thread, the hand-over to the worker and back. Its
// counters split one command's time around the line, medians in
// microseconds:
//   to_radio_us  the frame handed to the link until the radio acts on it,
//                beyond the frame's line time: the write, the pseudo-
//                terminal carrying it, the radio's thread waking;
//   reply_us     the reply's last byte due on the line until the tool has
//                parsed the reply: the pseudo-terminal, the tool's wake-up;
//   turn_us      the reply parsed until the next frame is handed to the link.
void BM_WriteJobWithoutWindow(benchmark::State& state)
{
    sim::SimRadio radio;
    radio.Start();
    radio.SetPaced(true);
    ParameterImage image;
    RadioSession::Settings settings;
    settings.port.fixedPath = radio.PortPath();
    RadioSession session(image, settings);
    FrameTimes frames;
    session.SetFrameObserver(&frames);
    NoReport report;
    const Block block = image.Block();

    auto micros = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    const double byteMicros = kByteSeconds * 1e6;
    Jobs jobs;
    std::vector<double> toRadio, reply, turn;
    for (auto _ : state) {
        frames.Take();
        radio.ClearFrames();
        const auto start = Clock::now();
        const auto result = RunBlocking(session, [&](RadioSession& s) { return WriteJob(s, block, report); });
        const auto end = Clock::now();
        const auto taken = radio.Frames();
        const auto times = frames.Take();
        if (!result || !result->completed || times.size() != 4 || taken.size() != 2) {
            state.SkipWithError("the write job did not complete");
            return;
        }
        jobs.emplace_back(std::chrono::duration<double>(end - start).count(), LineSeconds(taken));
        for (std::size_t k = 0; k < 2; ++k) {
            // The radio's frame time is when its line time ended; its reply's
            // last byte is due the reply's line time later.
            const auto& sent = times[2 * k];
            const auto& parsed = times[2 * k + 1];
            const double replyBytes = static_cast<double>(ReplyLength(taken[k].Code()));
            toRadio.push_back(micros(taken[k].at - sent) - static_cast<double>(taken[k].bytes.size()) * byteMicros);
            reply.push_back(micros(parsed - taken[k].at) - replyBytes * byteMicros);
        }
        turn.push_back(micros(times[2] - times[1]));
    }
    Report(state, std::move(jobs));
    state.counters["to_radio_us"] = MedianOf(std::move(toRadio));
    state.counters["reply_us"] = MedianOf(std::move(reply));
    state.counters["turn_us"] = MedianOf(std::move(turn));
}

BENCHMARK(BM_ReadJob)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_WriteJob)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_WriteJobWithoutWindow)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK_CAPTURE(BM_LiveStep, without_setup, false, false)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();
BENCHMARK_CAPTURE(BM_LiveStep, with_setup, true, false)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK_CAPTURE(BM_LiveStep, without_setup_transcribed, false, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->UseRealTime();

}  // namespace
}  // namespace trelvik

BENCHMARK_MAIN();
