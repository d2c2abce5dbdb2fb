#include "jobs/RadioSession.h"

namespace trelvik {

RadioSession::RadioSession(ParameterImage& image, Settings settings)
    : image_(image),
      link_(settings.link ? settings.link() : std::make_unique<CSerialPort>(std::move(settings.port))),
      parser_(image.Get(ParameterImage::kAddressLowByte))
{
    link_->SetErrorReporter(this);
}

RadioSession::~RadioSession()
{
    Cancel();
    link_->Close();
}

bool RadioSession::Open()
{
    replyEvent_.Reset();
    if (!link_->Open(this)) return false;
    lineLost_.store(false);
    lastSent_.store(nullptr);
    return true;
}

bool RadioSession::StartMonitor()
{
    return link_->StartMonitor();
}

void RadioSession::EndJob()
{
    lastReplyCode_.store(0);
    link_->Close();
    replyEvent_.Reset();
}

void RadioSession::Cancel()
{
    cancelled_.store(true);
    replyEvent_.Set();
    link_->WakeWaiting();
    std::lock_guard lock(cancelHookLock_);
    if (cancelHook_) cancelHook_();
}

void RadioSession::SetCancelHook(std::function<void()> hook)
{
    std::lock_guard lock(cancelHookLock_);
    cancelHook_ = std::move(hook);
    if (cancelHook_ && cancelled_.load()) cancelHook_();
}

bool RadioSession::AwaitReply(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Where the link lets it, this thread reads the reply itself rather than
    // wait for the monitor thread to hand it over: one wake-up fewer a command.
    const auto replied = [this] { return replyEvent_.IsSet(); };
    while (!replied() && link_->ReadWhileWaiting(deadline, replied)) {
        if (std::chrono::steady_clock::now() >= deadline) return replied();
    }
    return replyEvent_.WaitUntil(deadline);
}

ExchangeResult RadioSession::SendAndAwait(Command command)
{
    return SendAndAwait(command, [] { return std::vector<std::uint8_t>{}; });
}

ExchangeResult RadioSession::SendAndAwait(Command command, const std::function<std::vector<std::uint8_t>()>& payload)
{
    const CommandSpec& entry = CommandInfo(command);
    lastSent_.store(&entry);
    // A data reply is kept as the block read only while a ReadBlock waits.
    struct BlockAwaited {
        std::atomic<bool>& flag;
        ~BlockAwaited() { flag.store(false); }
    } awaited{blockAwaited_};
    blockAwaited_.store(command == Command::ReadBlock);
    ExchangeResult result;
    for (int k = 0; k < entry.tries; ++k) {
        if (cancelled_.load()) break;
        replyEvent_.Reset();
        frameBuffer_ = BuildFrame(command, payload());
        Observe(FrameRecord::Kind::Sent, frameBuffer_);
        link_->RequestWrite(frameBuffer_.data(), frameBuffer_.size());
        ++result.tries;
        // Any whole reply the tool acts on ends the wait; only the awaited code
        // counts. Another code (a NAK, an ACK while data is awaited) sends the
        // next try at once. lastReplyCode is not cleared before a try: a reply
        // to an earlier try that completes now counts if it is the awaited one.
        const bool replied = AwaitReply(std::chrono::milliseconds(entry.TimeoutMs(k)));
        const int code = lastReplyCode_.load();
        if (code == entry.awaitedReply) {
            lastReplyCode_.store(0);
            replyEvent_.Reset();
            result.outcome = ExchangeOutcome::Acknowledged;
            result.reply = code;
            result.refusal = 0;
            return result;
        }
        if (replied && code != 0) {
            result.outcome = code == ReplyNak ? ExchangeOutcome::Refused : ExchangeOutcome::OtherReply;
            result.reply = code;
            result.refusal = code == ReplyNak ? lastRefusal_.load() : 0;
        } else {
            result.outcome = ExchangeOutcome::NoReply;
        }
    }
    if (cancelled_.load()) {
        result.outcome = ExchangeOutcome::Cancelled;
    } else if (lineLost_.load()) {
        result.outcome = ExchangeOutcome::LineLost;
    }
    return result;
}

void RadioSession::OnSerialBytes(std::span<const std::uint8_t> bytes, int /*portNumber*/, std::stop_token /*stop*/)
{
    for (const std::uint8_t byte : bytes) {
        parser_.FeedByte(byte);
        if (parser_.LastFrameEnd() != ReplyParser::FrameEnd::None && observer_.load() != nullptr) {
            Observe(parser_.LastFrameEnd() == ReplyParser::FrameEnd::Whole ? FrameRecord::Kind::Reply
                                                                             : FrameRecord::Kind::BadFrame,
                    parser_.LastFrame());
        }
        const Reply* reply = parser_.CompletedReply();
        if (reply == nullptr) continue;
        // A data reply is the radio's block only while a ReadBlock waits for
        // it; at any other time it is a stale or foreign block, and only ends
        // the try.
        if (reply->code == ReplyData && blockAwaited_.load()) {
            std::lock_guard lock(blockReadLock_);
            blockRead_ = reply->block;
        }
        if (reply->code == ReplyNak) {
            lastRefusal_.store(reply->refusal);
            lastReplyCode_.store(reply->code);
            if (LinkEvents* events = events_.load()) events->OnRefused(reply->refusal);
        } else {
            // The code is stored before the event is set: the job reads it only
            // after its wait has ended.
            lastReplyCode_.store(reply->code);
        }
        replyEvent_.Set();
    }
}

BlockBytes RadioSession::LastBlockRead() const
{
    std::lock_guard lock(blockReadLock_);
    return blockRead_;
}

void RadioSession::ReportError(const PortFailure& failure, std::stop_token stop)
{
    lineLost_.store(true);
    if (LinkEvents* events = events_.load()) events->OnPortFailure(failure, stop);
}

void RadioSession::Observe(FrameRecord::Kind kind, std::span<const std::uint8_t> bytes)
{
    FrameObserver* observer = observer_.load();
    if (observer == nullptr) return;
    FrameRecord record;
    record.at = std::chrono::steady_clock::now();
    record.kind = kind;
    if (const CommandSpec* sent = lastSent_.load()) record.command = sent->name;
    record.bytes.assign(bytes.begin(), bytes.end());
    observer->OnFrame(record);
}

}  // namespace trelvik
