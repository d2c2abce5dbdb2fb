/*
 * Cuts a stream of received bytes into messages. A caller appends each piece and calls Take until
 * it returns nothing, since one piece may complete several replies.
 */
#include "instruments/ReplyAssembler.h"

#include <utility>

namespace trelvik::instruments {

std::optional<ReadResult> ReplyAssembler::Take()
{
    // The terminator is sought before the size is checked, so an overlong reply that has ended
    // still counts as a message.
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
        ReadResult result;
        result.status = ReadStatus::Message;
        result.text = pending_.substr(0, end);
        if (!result.text.empty() && result.text.back() == '\r') result.text.pop_back();
        pending_.erase(0, end + 1);
        return result;
    }
    if (pending_.size() > kMaxReplyBytes) {
        ReadResult result;
        result.status = ReadStatus::TooLong;
        result.text = std::move(pending_);
        pending_.clear();
        return result;
    }
    return std::nullopt;
}

ReadResult ReplyAssembler::Unfinished(ReadStatus status, std::string why) const
{
    ReadResult result;
    result.status = status;
    result.text = pending_;
    result.why = std::move(why);
    return result;
}

}  // namespace trelvik::instruments
