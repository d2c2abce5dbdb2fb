#include "protocol/ReplyParser.h"

#include "protocol/Frame.h"

namespace trelvik {

namespace {

// Codes the radio may send that answer no command of this tool. Their frames
// are followed and consumed whole (or, for 0x75 and 0x7D, never complete).
constexpr std::uint8_t kForeign71 = 0x71;
constexpr std::uint8_t kForeign7B = 0x7B;
constexpr std::uint8_t kForeign77 = 0x77;
constexpr std::uint8_t kForeign75 = 0x75;
constexpr std::uint8_t kForeign7D = 0x7D;

// A negative acknowledgement carries a two-byte error code before its
// checksum, which covers 0x80, 0x15 and those two bytes.
constexpr std::uint16_t kNakBodyLength = 2;

}  // namespace

void ReplyParser::Keep(std::uint8_t byte)
{
    // Header bytes only: at most 6 are kept before a body, so this never
    // reaches the end of the buffer; the check keeps it so whatever changes.
    if (stored_ < received_.size()) {
        received_[stored_++] = byte;
    }
}

int ReplyParser::FeedByte(std::uint8_t b)
{
    frameEnd_ = FrameEnd::None;
    replyCompleted_ = false;
    if (state_ != State::Hunting) Track(b);
    switch (state_) {
    case State::Hunting:
        stored_ = 0;
        status_ = 1;
        if (b == kFrameStart) {
            state_ = State::StartSeen;
            frameLength_ = 0;
            Track(b);
        }
        break;

    case State::StartSeen:
        // A byte that breaks a frame is not looked at again: 0x01 here does
        // not start a new frame.
        if (b == kReplyMarker) {
            Keep(b);
            state_ = State::Code;
        } else {
            Drop();
        }
        break;

    case State::Code:
        Keep(b);
        code_ = b;
        switch (b) {
        case ReplyData: covered_ = 34; status_ = 11; state_ = State::AddressHigh; break;
        case ReplyAck: covered_ = 2; status_ = 14; state_ = State::ChecksumHigh; break;
        case ReplyNak:
            covered_ = 4;
            status_ = 29;
            bodyLength_ = kNakBodyLength;
            dataIndex_ = 0;
            state_ = State::Body;
            break;
        case ReplyPing: covered_ = 5; status_ = 155; state_ = State::LengthHigh; break;
        case kForeign71: covered_ = 9; status_ = 121; state_ = State::LengthHigh; break;
        case kForeign7B: covered_ = 9; status_ = 123; state_ = State::LengthHigh; break;
        case kForeign77: covered_ = 14; status_ = 127; state_ = State::LengthHigh; break;
        case kForeign75: covered_ = 20; status_ = 125; state_ = State::LengthHigh; break;
        case kForeign7D: covered_ = 5; status_ = 125; state_ = State::LengthHigh; break;
        default: Drop(); break;
        }
        break;

    case State::AddressHigh:
        Keep(b);
        if (b == kBlockAddressHigh) {
            state_ = State::AddressLow;
        } else {
            Drop();
        }
        break;

    case State::AddressLow:
        Keep(b);
        if (b == blockAddressLow_) {
            state_ = State::LengthHigh;
        } else {
            Drop();
        }
        break;

    case State::LengthHigh:
        Keep(b);
        bodyLength_ = static_cast<std::uint16_t>(b << 8);
        if (b == 0) {
            state_ = State::LengthLow;
        } else {
            Drop();
        }
        break;

    case State::LengthLow: {
        Keep(b);
        bodyLength_ = static_cast<std::uint16_t>(bodyLength_ + b);
        dataIndex_ = 0;
        // Only these lengths are accepted, so a body always fits the buffer:
        // at most 6 header bytes + 28 data bytes = 34 of 38.
        bool lengthOk = false;
        switch (code_) {
        case ReplyData: lengthOk = (b == kBlockLength); break;
        case ReplyPing: lengthOk = (b == 0x01); break;
        case kForeign71:
        case kForeign7B: lengthOk = (b == 0x05); break;
        case kForeign77: lengthOk = (b == 0x0A); break;
        default: lengthOk = false; break;  // 0x75 and 0x7D never complete
        }
        if (lengthOk) {
            state_ = State::Body;
        } else {
            Drop();
        }
        break;
    }

    case State::Body: {
        const unsigned at = stored_ + dataIndex_;
        if (at < received_.size()) received_[at] = b;
        ++dataIndex_;
        if (dataIndex_ >= bodyLength_) state_ = State::ChecksumHigh;
        break;
    }

    case State::ChecksumHigh: {
        const std::size_t count = covered_ <= received_.size() ? covered_ : received_.size();
        computedCrc_ = Crc16(std::span<const std::uint8_t>(received_.data(), count));
        if ((computedCrc_ >> 8) == b) {
            state_ = State::ChecksumLow;
        } else {
            Drop();
        }
        break;
    }

    case State::ChecksumLow:
        if ((computedCrc_ & 0xFF) == b) {
            state_ = State::EndByte;
        } else {
            Drop();
        }
        break;

    case State::EndByte:
        if (b == kFrameEnd) {
            status_ &= ~8;
            frameEnd_ = FrameEnd::Whole;
            switch (code_) {
            case ReplyData:
                // 0x80, code, address (2) and length (2) come before the data.
                for (std::size_t i = 0; i < reply_.block.size(); ++i) reply_.block[i] = received_[6 + i];
                [[fallthrough]];
            case ReplyAck:
            case ReplyPing:
                reply_.code = code_;
                reply_.refusal = 0;
                replyCompleted_ = true;
                break;
            case ReplyNak:
                reply_.code = code_;
                reply_.refusal = static_cast<std::uint16_t>(received_[2] << 8 | received_[3]);
                replyCompleted_ = true;
                break;
            default:
                break;  // a frame that answers no command of this tool
            }
        } else {
            status_ = 0;
            frameEnd_ = FrameEnd::Bad;
        }
        state_ = State::Hunting;
        break;

    default:
        Drop();
        break;
    }
    return status_;
}

}  // namespace trelvik
