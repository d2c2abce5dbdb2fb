#pragma once
// A session's frames in its transcript: every frame sent ("sent Ping 01 72
// ..."), every whole reply ("recv ReplyAck ...") and every bad frame, as the
// RadioSession's frame observer. The window and the command line both keep
// their transcript through it. Also the words for a job's outcome there.

#include <functional>
#include <string>
#include <string_view>

#include "jobs/Jobs.h"
#include "jobs/RadioSession.h"
#include "storage/Transcript.h"

namespace trelvik {

class FrameTranscript final : public FrameObserver {
public:
    // onSent, when set, hears the name of every command sent (a terminal's progress).
    explicit FrameTranscript(Transcript& transcript, std::function<void(std::string_view)> onSent = {})
        : transcript_(transcript), onSent_(std::move(onSent))
    {
    }

    void OnFrame(const FrameRecord& frame) override;

private:
    Transcript& transcript_;
    std::function<void(std::string_view)> onSent_;
};

// "ReplyAck" for a reply frame's bytes; "reply" when its code is none of the four.
std::string ReplyName(const std::vector<std::uint8_t>& bytes);

// "completed", or "failed at ReadBlock: no reply after 3 tries", "failed at
// WriteBlock: refused, error code 0x0001", ...
std::string DescribeJobResult(const JobResult& result);

}  // namespace trelvik
