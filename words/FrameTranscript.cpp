/*
 * Turns each frame the session reports into a transcript entry, and a job's result into one line
 * of words. OnFrame picks the label from the frame's kind and asks ReplyName to name a reply,
 * while DescribeJobResult works from the result alone.
 */
#include "words/FrameTranscript.h"

#include <cstdio>

namespace trelvik {

void FrameTranscript::OnFrame(const FrameRecord& frame)
{
    switch (frame.kind) {
    case FrameRecord::Kind::Sent:
        transcript_.Frame("sent", frame.command, frame.bytes);
        if (onSent_) onSent_(frame.command);
        break;
    case FrameRecord::Kind::Reply: transcript_.Frame("recv", ReplyName(frame.bytes), frame.bytes); break;
    case FrameRecord::Kind::BadFrame: transcript_.Frame("bad", "", frame.bytes); break;
    }
}

std::string ReplyName(const std::vector<std::uint8_t>& bytes)
{
    // The reply code is the third byte, so a shorter frame has none to read and gets the general
    // word.
    if (bytes.size() < 3) return "reply";
    switch (bytes[2]) {
    case ReplyData: return "ReplyData";
    case ReplyAck: return "ReplyAck";
    case ReplyNak: return "ReplyNak";
    case ReplyPing: return "ReplyPing";
    default: return "reply";
    }
}

std::string DescribeJobResult(const JobResult& result)
{
    if (result.completed) return "completed";
    const ExchangeResult& exchange = result.exchange;
    std::string words = "failed at " + std::string(CommandInfo(result.failedAt).name) + ": ";
    switch (exchange.outcome) {
    case ExchangeOutcome::Refused: {
        char code[16];
        // Pads to four hex digits, so a refusal of 1 reads 0x0001; 16 chars hold even an
        // eight-digit value with its prefix and terminator.
        std::snprintf(code, sizeof code, "0x%04X", unsigned{exchange.refusal});
        return words + "refused, error code " + code;
    }
    case ExchangeOutcome::OtherReply: return words + "answered with reply code " + std::to_string(exchange.reply);
    case ExchangeOutcome::Cancelled: return words + "stopped";
    case ExchangeOutcome::LineLost: return words + "the line went away";
    case ExchangeOutcome::NoReply:
    case ExchangeOutcome::Acknowledged: break;
    }
    return words + "no reply after " + std::to_string(exchange.tries) + " tries";
}

}  // namespace trelvik
