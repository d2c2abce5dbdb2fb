#pragma once
// Follows reply frames byte by byte and reports a reply code only at the end
// byte of a whole, valid frame. A complete data reply is copied into bytes
// 0..27 of the ParameterImage before FeedByte returns 3, but only while a
// block is awaited (SetBlockAwaited): a data reply that comes at any other
// time is reported as 3 and leaves the image as it was.
//
// Status returned for each byte: 1 while hunting for a start byte; from the
// code byte on, the code with bit 3 set (11, 14, 29, 155, ...); the code itself
// at a good end byte; 0 at a bad end byte. A dropped frame leaves the last
// status in place until the next byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "model/ParameterImage.h"

namespace trelvik {

class ReplyParser {
public:
    explicit ReplyParser(ParameterImage& image);

    int FeedByte(std::uint8_t byte);

    // Whether a complete data reply may change the image. The radio session
    // says so while a ReadBlock is awaited; a parser on its own copies every
    // one.
    void SetBlockAwaited(bool awaited) { blockAwaited_ = awaited; }

    // For a transcript, without changing what FeedByte does: a frame starts
    // at a start byte seen while hunting and ends at its end byte (Whole when
    // checksum and end byte were good, Bad when not) or at the byte that made
    // the parser drop it (Bad). Says what the last byte fed did.
    enum class FrameEnd { None, Whole, Bad };
    FrameEnd LastFrameEnd() const { return frameEnd_; }
    // The bytes of the frame that the last byte ended, from its start byte.
    std::span<const std::uint8_t> LastFrame() const { return {frame_.data(), frameLength_}; }
    // The two-byte error code of the last whole negative acknowledgement.
    std::uint16_t LastNakCode() const { return nakCode_; }
    // The block of the last data reply that was put into the image.
    const std::array<std::uint8_t, ParameterImage::kBlockSize>& LastBlock() const { return lastBlock_; }

private:
    enum State : int {
        Hunting = 0,
        StartSeen = 1,
        Code = 2,
        AddressHigh = 3,
        AddressLow = 4,
        LengthHigh = 5,
        LengthLow = 6,
        Body = 7,
        EndByte = 9,
        CrcHigh = 11,
        CrcLow = 12,
    };

    void Keep(std::uint8_t byte);
    void Drop()
    {
        state_ = Hunting;
        frameEnd_ = FrameEnd::Bad;
    }
    void Track(std::uint8_t byte)
    {
        if (frameLength_ < frame_.size()) frame_[frameLength_++] = byte;
    }

    ParameterImage& image_;
    int state_ = Hunting;
    int status_ = 0;
    bool blockAwaited_ = true;
    std::uint8_t code_ = 0;
    unsigned stored_ = 0;
    std::array<std::uint8_t, 38> received_{};
    std::uint8_t covered_ = 0;
    std::uint16_t computedCrc_ = 0;
    std::uint16_t bodyLength_ = 0;
    std::array<std::uint8_t, ParameterImage::kBlockSize> lastBlock_{};
    unsigned dataIndex_ = 0;

    // The frame being followed, for LastFrame(): at most a data reply's 38
    // bytes reach the end byte, so a longer one was dropped before.
    std::array<std::uint8_t, 40> frame_{};
    std::size_t frameLength_ = 0;
    FrameEnd frameEnd_ = FrameEnd::None;
    std::uint16_t nakCode_ = 0;
};

}  // namespace trelvik
