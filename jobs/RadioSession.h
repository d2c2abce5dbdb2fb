#pragma once
// The tool's conversation with the radio, below any window: the link (opened
// afresh for every job), the reply parser that the link's monitor thread
// feeds, the reply event, and SendAndAwait, which sends one command with its
// tries and time-outs from the command table and says how the exchange ended.
// It also keeps the one fact about the radio that every front end needs for
// the radio's safety: whether the test transmitter is, or may be, on.
//
// Threads. Open, StartMonitor, Close and the job's start and end run on the
// thread that runs the job's launch (a window's thread, or a blocking caller);
// SendAndAwait runs on the job's thread. Received bytes are parsed one read
// at a time on the thread that read them, and a complete reply stores its
// code and sets the reply event there: no byte waits for any other thread.
// That is the link's monitor thread, or the job's own thread while it waits
// for a reply on a link that lets it read (SerialLink::ReadWhileWaiting); the
// link hands the line over between them, so the parser is never fed from
// two threads at once. LinkEvents::OnRefused and the observer's received
// frames are called on that same thread, OnPortFailure on the monitor
// thread, the observer's sent frames on the job's thread.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

#include "model/ParameterImage.h"
#include "protocol/Frame.h"
#include "jobs/ManualResetEvent.h"
#include "protocol/ReplyParser.h"
#include "serial/CSerialPort.h"
#include "serial/SerialLink.h"

namespace trelvik {

// How one command's exchange ended, after all its tries.
enum class ExchangeOutcome {
    Acknowledged,  // the awaited reply came
    Refused,       // the last try was answered with a negative acknowledgement
    OtherReply,    // the last try was answered with a reply the command does not await
    NoReply,       // the last try's time-out ran out without a whole reply
    Cancelled,     // Cancel() stopped the tries (the front end is closing)
    LineLost,      // the link reported its line gone (the radio unplugged)
};

struct ExchangeResult {
    ExchangeOutcome outcome = ExchangeOutcome::NoReply;
    int tries = 0;               // frames sent
    int reply = 0;               // Refused, OtherReply: the reply code that came
    std::uint16_t refusal = 0;   // Refused: the negative acknowledgement's error code

    bool Acknowledged() const { return outcome == ExchangeOutcome::Acknowledged; }
};

// One frame on the line, for a transcript.
struct FrameRecord {
    enum class Kind {
        Sent,      // a command frame handed to the link
        Reply,     // a whole reply frame (any code, the ones no command awaits too)
        BadFrame,  // received bytes from a start byte that the parser dropped
    };
    std::chrono::steady_clock::time_point at;
    Kind kind = Kind::Sent;
    // Sent: the command. Received: the command last sent on this opening (the
    // one the bytes answer, or came late for); empty before the first.
    std::string_view command;
    std::vector<std::uint8_t> bytes;
};

class FrameObserver {
public:
    virtual ~FrameObserver() = default;
    // Must return soon: the reading thread waits for it.
    virtual void OnFrame(const FrameRecord& frame) = 0;
};

// What happens on the link while a job runs, as it happens (on the thread
// that read it, or the monitor thread; see above).
class LinkEvents {
public:
    virtual ~LinkEvents() = default;
    // A negative acknowledgement arrived, whatever command it answers. Called
    // before the waiting exchange hears of it.
    virtual void OnRefused(std::uint16_t code) = 0;
    // A read or write failed; returns when it has been dealt with, or at once
    // when `stop` is requested.
    virtual void OnPortFailure(const PortFailure& failure, std::stop_token stop) = 0;
};

class RadioSession final : private SerialOwner, private ErrorReporter {
public:
    using LinkFactory = std::function<std::unique_ptr<SerialLink>()>;

    struct Settings {
        CSerialPort::Options port;  // the platform's serial port...
        LinkFactory link;           // ...unless this makes another link
    };

    RadioSession(ParameterImage& image, Settings settings);
    ~RadioSession() override;
    RadioSession(const RadioSession&) = delete;
    RadioSession& operator=(const RadioSession&) = delete;

    // Set before the first Open; both may stay null.
    void SetEvents(LinkEvents* events) { events_.store(events); }
    void SetFrameObserver(FrameObserver* observer) { observer_.store(observer); }

    ParameterImage& Image() { return image_; }
    SerialLink& Link() { return *link_; }

    // ---- one job's link ----
    // Opens the link for a job. False when there is none; LastOpenFailure()
    // says why.
    bool Open();
    OpenFailure LastOpenFailure() const { return link_->LastOpenFailure(); }
    // What the link wants the user to hear once, if anything (SerialLink).
    std::string TakeLinkNote() { return link_->TakeNote(); }
    bool StartMonitor();
    // True once after an Open that took over the claim of a program that
    // ended while the radio may have been transmitting: the job switches the
    // transmitter off before anything else (JobRunner).
    bool TakeSwitchOffFirst() { return link_->TakeStaleKeyed(); }
    // The common end of every job: forgets the last reply and closes the link.
    void EndJob();

    // ---- the exchange, on the job's thread ----
    // Sends `command` with its tries and time-outs; `payload` is called afresh
    // for every try, so each try carries the values of the moment.
    ExchangeResult SendAndAwait(Command command, const std::function<std::vector<std::uint8_t>()>& payload);
    ExchangeResult SendAndAwait(Command command);

    // Stops every exchange at once: a waiting SendAndAwait returns Cancelled,
    // and so does every later one until Resume().
    void Cancel();
    void Resume() { cancelled_.store(false); }
    // Called by Cancel() on the cancelling thread while it is set, and at
    // once when set after a Cancel(): what a job waits on besides the radio
    // (an instrument's exchange) is stopped with it, so the switch-off that
    // follows never waits on it. One at a time; clear it (nullptr) before
    // what it touches goes away.
    void SetCancelHook(std::function<void()> hook);
    // Whether Cancel() holds: a job that also waits on something else than
    // the radio (an instrument, a cool-down) stops there too.
    bool Cancelled() const { return cancelled_.load(); }

    // The block of the last data reply that a ReadBlock took, as the radio
    // sent it: the one copy of it, which the jobs put into the image.
    BlockBytes LastBlockRead() const;

    // ---- the radio's test transmitter, as the jobs last knew it ----
    // Set only once TransmitOn was acknowledged, cleared only once TransmitOff
    // was: the record the transmit jobs decide by.
    std::atomic<int> pttOn{0};
    // A TransmitOn went out whose acknowledgement never came: the radio may be
    // transmitting although pttOn is clear. Cleared by an acknowledged
    // TransmitOn (pttOn then tells) or TransmitOff.
    std::atomic<bool> transmitterMayBeOn{false};
    bool TransmitterMayBeOn() const { return pttOn.load() != 0 || transmitterMayBeOn.load(); }
    // The first frequency code (62.5 Hz steps) of the test channel the radio
    // last acknowledged (SetTestChannel): the channel it keys on. -1 until
    // one was acknowledged; the radio then keys on a channel of its own.
    std::atomic<std::int64_t> testChannelCode{-1};

private:
    // SerialOwner and ErrorReporter: on the monitor thread, or bytes on the job's.
    void OnSerialBytes(std::span<const std::uint8_t> bytes, int portNumber, std::stop_token stop) override;
    void ReportError(const PortFailure& failure, std::stop_token stop) override;
    void Observe(FrameRecord::Kind kind, std::span<const std::uint8_t> bytes);
    // True when a reply the tool acts on came within `timeout`, or Cancel().
    bool AwaitReply(std::chrono::milliseconds timeout);

    ParameterImage& image_;
    std::unique_ptr<SerialLink> link_;
    ReplyParser parser_;  // the thread that reads (see above)
    ManualResetEvent replyEvent_;
    // The code of the last whole reply the tool acts on (3, 6, 21, 147), stored
    // before the event is set; 0 once consumed.
    std::atomic<int> lastReplyCode_{0};
    std::atomic<std::uint16_t> lastRefusal_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> lineLost_{false};  // reported by the link since Open
    std::atomic<bool> blockAwaited_{false};  // a ReadBlock waits for its data reply
    std::atomic<const CommandSpec*> lastSent_{nullptr};
    std::atomic<LinkEvents*> events_{nullptr};
    std::atomic<FrameObserver*> observer_{nullptr};
    std::vector<std::uint8_t> frameBuffer_;  // the frame of the current try
    std::mutex cancelHookLock_;
    std::function<void()> cancelHook_;
    mutable std::mutex blockReadLock_;
    BlockBytes blockRead_{};
};

}  // namespace trelvik
