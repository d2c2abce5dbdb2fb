#pragma once
// Feeds a byte stream to a fresh ReplyParser and holds every status it
// returns against the reference frame check of ReplyFrames.h:
//  - only the statuses the parser may return appear;
//  - a reply code (3, 6, 21, 147, 113, 115, 119) comes only at the end byte of
//    a whole valid frame of that code;
//  - status 0 comes only at a wrong end byte of an otherwise valid frame;
//  - the image changes only when 3 is returned, and then bytes 0..27 equal the
//    frame's data and nothing else changed;
//  - a valid frame that starts while the parser must be hunting (at the very
//    start, right after a frame ended, or after 37 bytes without 0x01, more
//    than the rest of the longest frame) is reported at its end byte.
// The report names the first violation, if any, and counts the codes
// reported and the frames the reference says must be reported.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ReplyFrames.h"
#include "model/ParameterImage.h"
#include "protocol/ReplyParser.h"

namespace trelvik::testkit {

// Hunting, in-progress (code | 8) and complete (code & ~8), and 0.
inline constexpr std::array<int, 17> kParserStatuses = {
    0, 1, 3, 6, 21, 147, 113, 115, 119, 11, 14, 29, 155, 121, 123, 127, 125,
};

// After this many bytes without 0x01 the parser is hunting whatever came
// before: the longest frame (a data reply) has 37 bytes after its start.
inline constexpr std::size_t kQuietRun = 37;

struct StreamReport {
    std::string violation;  // empty when every rule held
    std::size_t codesReported = 0;
    std::size_t framesOwed = 0;
};

inline StreamReport CheckParserOnStream(std::span<const std::uint8_t> stream,
                                        std::uint8_t addressLow = 0x00)
{
    StreamReport report;
    auto fail = [&report](std::string text) {
        report.violation = std::move(text);
        return report;
    };
    using Image = std::array<std::uint8_t, ParameterImage::kSize>;
    ParameterImage image;
    // A pattern in the block, so that a copy of any data shows.
    for (std::size_t i = 0; i < ParameterImage::kBlockSize; ++i) {
        image.Set(i, static_cast<std::uint8_t>(0xE0 ^ i));
    }
    image.Set(ParameterImage::kAddressLowByte, addressLow);
    auto snapshot = [&image] {
        Image bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = image.Get(i);
        return bytes;
    };

    ReplyParser parser(image);
    std::vector<int> statuses(stream.size(), -1);
    // Statuses the stream must show at given positions: a valid frame that
    // starts while the parser is surely hunting is reported at its end.
    std::vector<int> owed(stream.size(), -1);
    std::size_t lastStart = 0;  // one past the position of the last 0x01 seen
    bool anyStart = false;
    Image before = snapshot();

    auto at = [](std::size_t i) { return " at byte " + std::to_string(i); };

    for (std::size_t i = 0; i < stream.size(); ++i) {
        const bool endedBefore = i > 0 && (statuses[i - 1] == 0 ||
                                           LayoutForDoneStatus(statuses[i - 1]) != nullptr);
        const bool quiet = !anyStart || i - lastStart >= kQuietRun;
        if (i == 0 || endedBefore || quiet) {
            if (const ReplyLayout* layout = FrameStartsAt(stream, i, addressLow)) {
                owed[i + layout->FrameLength() - 1] = layout->doneStatus;
                ++report.framesOwed;
            }
        }
        if (stream[i] == kFrameStart) {
            anyStart = true;
            lastStart = i + 1;
        }

        const int status = parser.FeedByte(stream[i]);
        statuses[i] = status;
        if (std::find(kParserStatuses.begin(), kParserStatuses.end(), status) ==
            kParserStatuses.end()) {
            return fail("status " + std::to_string(status) + " is none the parser may return" + at(i));
        }
        if (owed[i] >= 0 && status != owed[i]) {
            return fail("valid frame not reported: status " + std::to_string(status) +
                        ", wanted " + std::to_string(owed[i]) + at(i));
        }
        const ReplyLayout* done = LayoutForDoneStatus(status);
        if (done != nullptr && !FrameEndsAt(stream, i, *done, addressLow)) {
            return fail("status " + std::to_string(status) +
                        " without a valid frame ending there" + at(i));
        }
        if (status == 0) {
            bool badEnd = false;
            for (const auto& layout : kReplyLayouts) {
                badEnd = badEnd || FrameEndsAt(stream, i, layout, addressLow, EndByte::Bad);
            }
            if (!badEnd) return fail("status 0 without a valid frame with a wrong end byte" + at(i));
        }

        const Image after = snapshot();
        Image expected = before;
        if (status == 3) {
            const std::size_t dataStart = i + 1 - 38 + 7;
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(dataStart),
                        ParameterImage::kBlockSize, expected.begin());
        }
        if (after != expected) {
            const char* what = status == 3 ? "image is not the reply's block plus the old rest"
                                           : "image changed without a data reply";
            return fail(what + at(i) + ": " + ToHex(after));
        }
        if (done != nullptr) ++report.codesReported;
        before = after;
    }
    return report;
}

}  // namespace trelvik::testkit
