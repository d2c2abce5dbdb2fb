// Throughput of ReplyParser::FeedByte. At 76800 baud the line brings 7680
// bytes a second; the parser runs on the window's thread, so it must stay far
// below that cost to leave the thread free for the window.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/ReplyParser.h"

namespace {

using trelvik::FrameCrc;
using trelvik::ReplyParser;
using Bytes = std::vector<std::uint8_t>;

void AppendReply(Bytes& out, std::uint8_t code, const Bytes& body)
{
    Bytes frame{0x01, 0x80, code};
    frame.insert(frame.end(), body.begin(), body.end());
    const std::uint16_t crc = FrameCrc(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(0x04);
    out.insert(out.end(), frame.begin(), frame.end());
}

Bytes DataBody(std::mt19937& rng)
{
    Bytes body{0x30, 0x00, 0x00, 0x1C};
    for (int i = 0; i < 28; ++i) body.push_back(static_cast<std::uint8_t>(rng() & 0xFF));
    return body;
}

// What a session of reads and live adjustments brings back: ping replies,
// data replies, many ACKs, the odd NAK, and line noise between replies.
Bytes RealisticStream()
{
    std::mt19937 rng(20240601);
    Bytes out;
    for (int session = 0; session < 64; ++session) {
        AppendReply(out, 0x93, {0x00, 0x01, 0x00});  // ping reply
        AppendReply(out, 0x06, {});                  // tuning mode entered
        AppendReply(out, 0x03, DataBody(rng));       // the tuning block
        for (int step = 0; step < 12; ++step) AppendReply(out, 0x06, {});
        if (session % 8 == 0) AppendReply(out, 0x15, {0x00, 0x01});
        for (auto noise = rng() % 6; noise > 0; --noise) {
            out.push_back(static_cast<std::uint8_t>(rng() & 0xFF));
        }
    }
    return out;
}

Bytes DataReplies()
{
    std::mt19937 rng(7);
    Bytes out;
    for (int i = 0; i < 64; ++i) AppendReply(out, 0x03, DataBody(rng));
    return out;
}

Bytes Garbage()
{
    std::mt19937 rng(11);
    Bytes out(4096);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng() & 0xFF);
    return out;
}

void FeedStream(benchmark::State& state, const Bytes& stream)
{
    ReplyParser parser;
    int codes = 0;
    for (auto _ : state) {
        for (std::uint8_t b : stream) {
            const int status = parser.FeedByte(b);
            codes += (status == 3 || status == 6) ? 1 : 0;
        }
        benchmark::DoNotOptimize(codes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(stream.size()));
}

void BM_FeedByte_RealisticStream(benchmark::State& state) { FeedStream(state, RealisticStream()); }
void BM_FeedByte_DataReplies(benchmark::State& state) { FeedStream(state, DataReplies()); }
void BM_FeedByte_Garbage(benchmark::State& state) { FeedStream(state, Garbage()); }

BENCHMARK(BM_FeedByte_RealisticStream);
BENCHMARK(BM_FeedByte_DataReplies);
BENCHMARK(BM_FeedByte_Garbage);

}  // namespace

BENCHMARK_MAIN();
