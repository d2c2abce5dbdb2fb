#include "model/TestChannel.h"

#include <gtest/gtest.h>

namespace trelvik {
namespace {

struct ChannelCase {
    double mhz;
    std::uint32_t code;
    TestChannel::Bytes bytes;
};

// The band edges the window offers, a frequency between two steps (rounded
// down, as the radio's program does) and the window's starting channel.
TEST(TestChannel, FrequencyCodeAndBytesAgreeBothWays)
{
    const ChannelCase cases[] = {
        {403.0, 6448000, {0x62, 0x63, 0x80, 0x62, 0x63, 0x80}},
        {469.875, 7518000, {0x72, 0xB7, 0x30, 0x72, 0xB7, 0x30}},
        {470.0, 7520000, {0x72, 0xBF, 0x00, 0x72, 0xBF, 0x00}},
        {440.01253, 7040200, {0x6B, 0x6C, 0xC8, 0x6B, 0x6C, 0xC8}},
    };
    for (const ChannelCase& c : cases) {
        SCOPED_TRACE(c.mhz);
        const TestChannel channel = TestChannel::FromMhz(c.mhz);
        EXPECT_EQ(channel.Code(), c.code);
        EXPECT_EQ(channel.ToBytes(), c.bytes);
        EXPECT_EQ(TestChannel::FromBytes(c.bytes), channel);
        EXPECT_DOUBLE_EQ(channel.CarrierHz(), c.code * 62.5);
        EXPECT_EQ(TestChannel::FromHz(channel.CarrierHz()), channel);
    }
}

TEST(TestChannel, TheRadioKeysOnTheFirstCodeAndTakesOnly24Bits)
{
    const TestChannel::Bytes mixed = {0x62, 0x63, 0x80, 0x72, 0xB7, 0x30};
    EXPECT_EQ(TestChannel::FromBytes(mixed).Code(), 6448000u);
    EXPECT_EQ(TestChannel(0x01FFFFFFu).Code(), 0xFFFFFFu);
}

}  // namespace
}  // namespace trelvik
