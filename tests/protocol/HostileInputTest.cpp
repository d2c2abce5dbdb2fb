// Long hostile streams: random bytes, valid frames with flipped bits, cut-off
// frames, garbage in between. The parser is held against the reference frame
// check of ParserOracle.h at every byte. Seeded, so a failure repeats.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ParserOracle.h"
#include "ReplyFrames.h"

namespace trelvik {
namespace {

using testkit::Bytes;
using testkit::CheckParserOnStream;
using testkit::kReplyLayouts;
using testkit::ReplyFrame;
using testkit::StreamReport;

class Stream {
public:
    explicit Stream(std::uint32_t seed) : rng_(seed) {}

    // Raw engine output only: distributions differ between standard
    // libraries, the engine's sequence does not.
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(rng_() % n); }
    std::uint8_t AnyByte() { return static_cast<std::uint8_t>(rng_() & 0xFF); }

    // Bytes a reply is made of, so that near-frames form often.
    std::uint8_t FrameishByte()
    {
        static constexpr std::uint8_t kAlphabet[] = {0x01, 0x80, 0x04, 0x03, 0x06, 0x15, 0x93,
                                                     0x71, 0x7B, 0x77, 0x75, 0x7D, 0x30, 0x00,
                                                     0x1C, 0x01, 0x80, 0x05, 0x0A, 0xE9, 0xFA};
        return Below(4) == 0 ? AnyByte() : kAlphabet[Below(sizeof kAlphabet)];
    }

    Bytes ValidFrame()
    {
        const auto& layout = kReplyLayouts[Below(kReplyLayouts.size())];
        Bytes body;
        for (std::size_t i = 0; i < layout.FixedCount(); ++i) {
            body.push_back(layout.fixed[i] == testkit::kAddressLow
                               ? std::uint8_t{0x00}
                               : static_cast<std::uint8_t>(layout.fixed[i]));
        }
        for (std::size_t i = 0; i < layout.freeBytes; ++i) {
            body.push_back(Below(3) == 0 ? FrameishByte() : AnyByte());
        }
        return ReplyFrame(layout.code, body);
    }

    void Append(const Bytes& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
    void Garbage(std::size_t n, bool frameish)
    {
        for (std::size_t i = 0; i < n; ++i) out_.push_back(frameish ? FrameishByte() : AnyByte());
    }
    // Garbage that holds no start byte, long enough to end any frame.
    void QuietGap()
    {
        const std::size_t n = testkit::kQuietRun + Below(20);
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t b = AnyByte();
            out_.push_back(b == 0x01 ? std::uint8_t{0x04} : b);
        }
    }

    // A valid frame, spoilt in one of several ways or left whole.
    void NearValidFrame()
    {
        Bytes f = ValidFrame();
        const auto at = static_cast<std::ptrdiff_t>(Below(static_cast<std::uint32_t>(f.size())));
        auto& byte = f[static_cast<std::size_t>(at)];
        switch (Below(6)) {
        case 0: break;  // whole
        case 1: byte ^= static_cast<std::uint8_t>(1U << Below(8)); break;
        case 2: f.resize(static_cast<std::size_t>(at)); break;  // cut off
        case 3: f.erase(f.begin() + at); break;                 // a byte lost
        case 4: f.insert(f.begin() + at, AnyByte()); break;     // a byte too many
        default: byte = FrameishByte(); break;
        }
        Append(f);
    }

    const Bytes& Data() const { return out_; }

private:
    std::mt19937 rng_;
    Bytes out_;
};

void ExpectHolds(const StreamReport& report, const Bytes& stream)
{
    EXPECT_EQ(report.violation, "") << "stream of " << stream.size() << " bytes";
}

TEST(ReplyParserHostile, RandomBytes_NeverYieldCodeWithoutValidFrame)
{
    Stream s(0x5EED0001);
    s.Garbage(200000, false);
    const StreamReport report = CheckParserOnStream(s.Data());
    ExpectHolds(report, s.Data());
}

TEST(ReplyParserHostile, FrameLikeGarbage_NeverYieldsCodeWithoutValidFrame)
{
    Stream s(0x5EED0002);
    s.Garbage(200000, true);
    const StreamReport report = CheckParserOnStream(s.Data());
    ExpectHolds(report, s.Data());
}

TEST(ReplyParserHostile, SpoiltFramesBackToBack_OnlyWholeFramesReported)
{
    Stream s(0x5EED0003);
    for (int i = 0; i < 6000; ++i) s.NearValidFrame();
    const StreamReport report = CheckParserOnStream(s.Data());
    ExpectHolds(report, s.Data());
    // Whole frames in the mix must be found now and then, or the check says little.
    EXPECT_GT(report.codesReported, 100u);
}

TEST(ReplyParserHostile, SpoiltFramesWithGarbageBetween_OnlyWholeFramesReported)
{
    Stream s(0x5EED0004);
    for (int i = 0; i < 5000; ++i) {
        s.Garbage(s.Below(8), s.Below(2) == 0);
        s.NearValidFrame();
    }
    const StreamReport report = CheckParserOnStream(s.Data());
    ExpectHolds(report, s.Data());
    EXPECT_GT(report.codesReported, 100u);
}

TEST(ReplyParserHostile, WholeFramesAfterQuietGaps_AreAllReported)
{
    Stream s(0x5EED0005);
    std::size_t whole = 0;
    for (int i = 0; i < 3000; ++i) {
        // A spoilt frame or frame-like garbage may leave the parser inside a
        // frame; the quiet gap ends it, so the whole frame after it must count.
        if (s.Below(2) == 0) {
            s.NearValidFrame();
        } else {
            s.Garbage(s.Below(40), true);
        }
        s.QuietGap();
        s.Append(s.ValidFrame());
        ++whole;
    }
    const StreamReport report = CheckParserOnStream(s.Data());
    ExpectHolds(report, s.Data());
    EXPECT_GE(report.framesOwed, whole);
    EXPECT_GE(report.codesReported, whole);
}

}  // namespace
}  // namespace trelvik
