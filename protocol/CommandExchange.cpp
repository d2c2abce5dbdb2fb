// The two halves of every exchange with the radio: the window's received-byte
// handler, which turns a complete reply into a stored code and a signalled
// event, and SendAndAwait, which the jobs use for every command.

#include <chrono>

#include "ui/CQuorbelDlg.h"

namespace trelvik {

void CQuorbelDlg::OnReceivedByte(std::uint8_t byte)
{
    // A data reply fills the image only while a ReadBlock waits for it; at
    // any other time it is a stale or foreign block, and only ends the try.
    parser.SetBlockAwaited(readBlockAwaited.load());
    const int status = parser.FeedByte(byte);
    switch (status) {
    case ReplyData:
    case ReplyAck:
    case ReplyPing:
        // The code is stored before the event is set: the worker reads it
        // only after its wait has ended.
        lastReplyCode = status;
        replyEvent.Set();
        break;
    case ReplyNak:
        lastReplyCode = status;
        replyEvent.Set();
        view.EnableControl(ids::PttToggle, false);
        view.EnableControl(ids::Write, false);
        break;
    default:
        break;
    }
}

bool CQuorbelDlg::SendAndAwait(Command command, const std::function<std::vector<std::uint8_t>()>& payload)
{
    const CommandSpec& entry = CommandInfo(command);
    struct BlockAwaited {
        std::atomic<bool>& flag;
        ~BlockAwaited() { flag = false; }
    } awaited{readBlockAwaited};
    readBlockAwaited = command == Command::ReadBlock;
    for (int k = 0; k < entry.tries; ++k) {
        // A closing window stops further tries at once.
        if (closing) return false;
        replyEvent.Reset();
        frameBuffer = BuildFrame(command, payload());
        port.RequestWrite(frameBuffer.data(), frameBuffer.size());
        // Any complete reply ends the wait; only the awaited code counts. A
        // reply with another code (a NAK, an ACK while data is awaited) makes
        // the next try go out at once.
        replyEvent.WaitFor(std::chrono::milliseconds(entry.TimeoutMs(k)));
        if (lastReplyCode == entry.awaitedReply) {
            lastReplyCode = 0;
            replyEvent.Reset();
            return true;
        }
    }
    return false;
}

}  // namespace trelvik
