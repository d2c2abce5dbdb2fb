// The live reading's line: C-locale numbers, W and dBm, Hz and ppm, and a
// failure's words in place of the part it could not read.

#include <gtest/gtest.h>

#include <string>

#include "ui/LiveReading.h"

namespace trelvik {
namespace {

TEST(CarrierReadingLine, PartsAndFailures)
{
    struct Case {
        CarrierReading reading;
        double carrierHz;
        const char* line;
    };
    const Case cases[] = {
        {{34.0, -120.0, "", ""}, 440e6, "2.51 W  34.0 dBm   -120 Hz  -0.27 ppm"},
        {{44.0, 0.4, "", ""}, 469.875e6, "25.1 W  44.0 dBm   0 Hz  0.00 ppm"},     // no "-0"
        {{-0.04, -0.3, "", ""}, 403e6, "0.000991 W  0.0 dBm   0 Hz  0.00 ppm"},
        {{24.0, {}, "", ""}, 440e6, "0.251 W  24.0 dBm"},                         // a power meter alone
        {{{}, 2500.0, "", ""}, 440e6, "2500 Hz  5.68 ppm"},                       // a counter alone
        {{{}, 12.0, "Power meter: no answer", ""}, 440e6, "Power meter: no answer   12 Hz  0.03 ppm"},
        {{37.0, {}, "", "Frequency counter: overload"}, 440e6, "5.01 W  37.0 dBm   Frequency counter: overload"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatCarrierReading(c.reading, c.carrierHz), c.line);
    }
}

}  // namespace
}  // namespace trelvik
