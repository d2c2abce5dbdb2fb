#pragma once
// Follows reply frames byte by byte and reports a reply code only at the end
// byte of a whole, valid frame. At that byte CompletedReply() also gives the
// reply as a value (its code, a refusal's error code, a data reply's block);
// what becomes of a block is the caller's business.
//
// Status returned for each byte: 1 while hunting for a start byte; from the
// code byte on, the code with bit 3 set (11, 14, 29, 155, ...); the code itself
// at a good end byte; 0 at a bad end byte. A dropped frame leaves the last
// status in place until the next byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/Payloads.h"

namespace trelvik {

// A whole reply the tool acts on: ReplyData, ReplyAck, ReplyNak or ReplyPing.
struct Reply {
    int code = 0;
    std::uint16_t refusal = 0;  // a ReplyNak's two-byte error code
    BlockBytes block{};         // a ReplyData's 28 bytes
};

class ReplyParser {
public:
    // The block address low byte a data reply must carry: the parameter
    // image's byte 32, which every radio keeps at 0.
    explicit ReplyParser(std::uint8_t blockAddressLow = kBlockAddressLow) : blockAddressLow_(blockAddressLow) {}

    int FeedByte(std::uint8_t byte);

    // The reply whose end byte the last byte fed was; null after any other
    // byte, and after the end of a frame the tool does not act on.
    const Reply* CompletedReply() const { return replyCompleted_ ? &reply_ : nullptr; }

    // For a transcript, without changing what FeedByte does: a frame starts
    // at a start byte seen while hunting and ends at its end byte (Whole when
    // checksum and end byte were good, Bad when not) or at the byte that made
    // the parser drop it (Bad). Says what the last byte fed did.
    enum class FrameEnd { None, Whole, Bad };
    FrameEnd LastFrameEnd() const { return frameEnd_; }
    // The bytes of the frame that the last byte ended, from its start byte.
    std::span<const std::uint8_t> LastFrame() const { return {frame_.data(), frameLength_}; }

private:
    // A frame's steps in order; a reply without a body goes from Code
    // straight to ChecksumHigh.
    enum class State {
        Hunting,
        StartSeen,
        Code,
        AddressHigh,
        AddressLow,
        LengthHigh,
        LengthLow,
        Body,
        ChecksumHigh,
        ChecksumLow,
        EndByte,
    };

    void Keep(std::uint8_t byte);
    void Drop()
    {
        state_ = State::Hunting;
        frameEnd_ = FrameEnd::Bad;
    }
    void Track(std::uint8_t byte)
    {
        if (frameLength_ < frame_.size()) frame_[frameLength_++] = byte;
    }

    std::uint8_t blockAddressLow_;
    State state_ = State::Hunting;
    int status_ = 0;
    std::uint8_t code_ = 0;
    unsigned stored_ = 0;
    std::array<std::uint8_t, 38> received_{};
    std::uint8_t covered_ = 0;
    std::uint16_t computedCrc_ = 0;
    std::uint16_t bodyLength_ = 0;
    unsigned dataIndex_ = 0;

    // The frame being followed, for LastFrame(): at most a data reply's 38
    // bytes reach the end byte, so a longer one was dropped before.
    std::array<std::uint8_t, 40> frame_{};
    std::size_t frameLength_ = 0;
    FrameEnd frameEnd_ = FrameEnd::None;
    Reply reply_;
    bool replyCompleted_ = false;
};

}  // namespace trelvik
