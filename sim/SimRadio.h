#pragma once
// A simulated radio on a real pseudo-terminal, or, where there is none
// (Windows), on a line within this process (InProcessPort) that the tool's
// serial layer opens in place of a device. It reads the tool's command
// frames, checks their checksums, answers each command with the reply the
// tool awaits, and keeps the radio's state. Fault switches make it misbehave
// per command, so tests can drive every failure path through the real serial
// code.
//
// INTERFACE CONTRACT (implemented in SimRadio.cpp):
//  - Start() creates the pty pair (or the in-process line) and the serving
//    thread; PortPath() is a stable path (a symlink the simulator owns) to
//    the slave side, which stays valid across HangUp()/ComeBack(). The
//    simulator keeps its own slave descriptor open, so the master never sees
//    a hang-up between jobs. In process, InProcessEnd() is the tool's end.
//  - Every complete frame received is recorded (bytes, time, checksum ok).
//  - A fault set for a command applies to the next `count` frames of that
//    command (count < 0: until cleared).
//
// Frames are cut from the byte stream by the length their command code gives,
// never by looking for 0x04: payload and checksum bytes may be 0x01 or 0x04.
// A frame with a wrong checksum or end byte is recorded but not answered; a
// good frame whose payload header does not fit its command (length field,
// block address) is answered with a NAK carrying kNakBadPayload. A stale part
// of a frame (no byte for kFrameGap) is dropped, so garbage written to the
// port cannot swallow the next real frame.
//
// Replies are queued with the time they are due, so frames keep arriving and
// being recorded (with their true time) while a delayed or paced reply waits.
// Paced, a received frame waits out its own line time before it is acted on.
// A command changes State() before its reply is written: whoever has seen the
// reply sees the new state, and so does the state observer, which is told on
// the serving thread before the reply goes out.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Payloads.h"

namespace trelvik::sim {

// A plausible tuning block: power codes within 0..63, selector pairs, pot 32
// (and its copy). A fresh SimRadio holds it, so a read shows something.
inline constexpr std::array<std::uint8_t, 28> kDemoBlock = {
    0x5A, 0x01, 0x10,                // not interpreted by the tool
    20, 22, 24, 26, 28,              // low-power codes F1..F5
    0x00, 0x04,                      // not interpreted
    44, 46, 48, 50, 52,              // high-power codes F1..F5
    0x00, 0x00,                      // not interpreted
    0x93, 0xA4, 0xB5, 0xC6, 0xD7,    // selector pairs F1..F5 (high << 4 | low)
    0x00, 0x00,                      // not interpreted
    32,                              // VCTCXO pot
    0x00,                            // not interpreted
    32,                              // copy of the pot
    0x00,
};

// Error code of the NAK that answers a frame whose payload header is wrong.
inline constexpr std::uint16_t kNakBadPayload = 0x0002;

// A partial frame older than this is garbage: its first byte is dropped and
// the rest searched again for 01 72 <known code>.
inline constexpr std::chrono::milliseconds kFrameGap{100};

// One byte on the line: 10 bits at 76800 baud.
inline constexpr std::chrono::nanoseconds kByteTime{130208};

struct RadioState {
    bool tuningMode = false;
    bool transmitting = false;
    ChannelCodes testChannel{};       // as last sent by SetTestChannel
    std::uint8_t testPowerLevel = 0;  // power level of SetTestChannel
    std::uint8_t livePowerLevel = 0;  // last SetPowerLive
    std::uint8_t livePowerCode = 0;
    std::uint8_t liveSelector = 0;
    std::uint8_t livePot = 0;         // last SetPotLive
    // Whether a live value is in force on the carrier. A live power step
    // holds until the next test channel (its code belongs to one band and
    // level); a live pot until the block is written or tuning mode ends.
    // Without one, the carrier takes the block's value.
    bool livePowerInForce = false;
    bool livePotInForce = false;
    BlockBytes block{};               // the radio's tuning block
    int writeCount = 0;               // WriteBlock frames carried out
};

struct ReceivedFrame {
    std::vector<std::uint8_t> bytes;
    // When its last byte was read; paced, when its line time ended.
    std::chrono::steady_clock::time_point at;
    bool checksumOk = true;

    std::uint8_t Code() const { return bytes.size() > 2 ? bytes[2] : 0; }
};

enum class FaultKind {
    None,
    Silent,           // no reply at all
    Nak,              // a negative acknowledgement with `nakCode`
    OtherReply,       // a valid reply with code `otherCode` (e.g. ACK for ReadBlock)
    CorruptChecksum,  // the awaited reply with a wrong checksum byte
    Truncated,        // the first part of the awaited reply only
    GarbageBefore,    // `garbage` bytes, then the awaited reply
    Delay,            // the awaited reply after `delay`
    HangUp,           // the radio is unplugged when this command arrives
    StoresOther,      // WriteBlock: acknowledged, but byte `storeIndex` is stored XOR `storeXor`
};
// Silent, Nak, OtherReply, CorruptChecksum, Truncated and HangUp lose the
// reply: the command takes effect only with `carryOut`. GarbageBefore and
// Delay still deliver a good reply, so the command always takes effect.
// Truncated sends the first half of the awaited reply.

struct Fault {
    FaultKind kind = FaultKind::None;
    int count = -1;  // frames it applies to; < 0 until cleared
    std::uint16_t nakCode = 0x0001;
    std::uint8_t otherCode = 0x06;
    std::vector<std::uint8_t> garbage{0x55, 0x01, 0x13, 0x80, 0x04};
    std::chrono::milliseconds delay{0};
    bool carryOut = false;  // for Silent/Nak/...: still act on the command (reply lost)
    std::size_t storeIndex = 3;   // StoresOther: the byte the radio gets wrong...
    std::uint8_t storeXor = 0x01; // ...and how
    // For OtherReply with a data reply (code 3): the block it carries, a
    // stale or foreign one; by default the radio's own.
    std::optional<std::array<std::uint8_t, 28>> otherBlock = std::nullopt;
};

class InProcessPort;

enum class Transport {
    PseudoTerminal,  // POSIX only
    InProcess,
};
// A pseudo-terminal where the platform has one, else the in-process line.
Transport DefaultTransport();

class SimRadio {
public:
    SimRadio();
    explicit SimRadio(Transport transport);
    ~SimRadio();
    SimRadio(const SimRadio&) = delete;
    SimRadio& operator=(const SimRadio&) = delete;

    bool Start();
    void Stop();
    // The pty's stable path; "in-process" for an in-process line.
    std::string PortPath() const;
    // The tool's end of an in-process line (nullptr on a pty), from Start().
    std::shared_ptr<InProcessPort> InProcessEnd() const;

    RadioState State() const;
    void SetBlock(const std::array<std::uint8_t, 28>& block);
    // Told the state after each command the radio carried out (on the
    // serving thread, before the reply is written) and after SetBlock (on
    // the caller's). It may read State() but not set the observer; an empty
    // function removes it, and once this returns the old one runs no more.
    void SetStateObserver(std::function<void(const RadioState&)> observer);

    std::vector<ReceivedFrame> Frames() const;
    // The command names of the frames, in order; "?" for a code the command
    // table does not know.
    std::vector<std::string> CommandNames() const;
    // Frames with this command code, good checksum or not.
    std::size_t CountFrames(Command command) const;
    void ClearFrames();

    void SetFault(Command command, Fault fault);
    void ClearFaults();

    // Runs both directions at line rate, 76800 baud, 10 bits a byte: every
    // reply byte is written when the line would deliver it, and a command is
    // taken as received only once its own line time, counted from its first
    // byte (or from the end of the frame before it), has passed.
    void SetPaced(bool paced);
    // Extra bytes sent unasked, between replies.
    void SendUnsolicited(const std::vector<std::uint8_t>& bytes);

    // The radio unplugged: the pty (or line) goes away, opening it fails.
    void HangUp();
    // Plugged in again: a new pty behind the same PortPath() (the line back).
    // False if no new pty could be made (the radio stays unplugged).
    bool ComeBack();
    bool IsHungUp() const;

    // Logs each frame in hex to stderr (the standalone program turns it on;
    // TRELVIK_SIM_LOG=1 in the environment turns it on for every SimRadio).
    void SetLogging(bool on);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trelvik::sim
