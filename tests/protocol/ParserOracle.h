#pragma once
// Feeds a byte stream to a fresh ReplyParser and holds every status it
// returns against the reference frame check of ReplyFrames.h:
//  - only the statuses the parser may return appear;
//  - a reply code (3, 6, 21, 147, 113, 115, 119) comes only at the end byte of
//    a whole valid frame of that code;
//  - status 0 comes only at a wrong end byte of an otherwise valid frame;
//  - a typed reply comes exactly with the codes the tool acts on (3, 6, 21,
//    147), with that code, a data reply's 28 bytes and a refusal's error code
//    as the frame carries them;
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
    ReplyParser parser(addressLow);
    std::vector<int> statuses(stream.size(), -1);
    // Statuses the stream must show at given positions: a valid frame that
    // starts while the parser is surely hunting is reported at its end.
    std::vector<int> owed(stream.size(), -1);
    std::size_t lastStart = 0;  // one past the position of the last 0x01 seen
    bool anyStart = false;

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

        const Reply* reply = parser.CompletedReply();
        const bool acted = status == ReplyData || status == ReplyAck || status == ReplyNak || status == ReplyPing;
        if ((reply != nullptr) != acted) {
            return fail(std::string(reply != nullptr ? "a typed reply" : "no typed reply") + " with status " +
                        std::to_string(status) + at(i));
        }
        if (reply != nullptr && reply->code != status) {
            return fail("typed reply " + std::to_string(reply->code) + " with status " + std::to_string(status) + at(i));
        }
        if (status == ReplyData) {
            // 01 80 03 30 <address> 00 1C, then the data: 38 bytes in all.
            const auto data = stream.subspan(i + 1 - 38 + 7, reply->block.size());
            if (!std::equal(data.begin(), data.end(), reply->block.begin())) {
                return fail("data reply's block is not the frame's data" + at(i) + ": " + ToHex(reply->block));
            }
        }
        if (status == ReplyNak) {
            // 01 80 15 <error high> <error low> <crc> <crc> 04
            const auto refusal = static_cast<std::uint16_t>(stream[i - 4] << 8 | stream[i - 3]);
            if (reply->refusal != refusal) return fail("refusal code is not the frame's" + at(i));
        }
        if (done != nullptr) ++report.codesReported;
    }
    return report;
}

}  // namespace trelvik::testkit
