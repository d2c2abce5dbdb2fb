#pragma once
// A simulated radio on a real pseudo-terminal. It reads the tool's command
// frames, checks their checksums, answers each command with the reply the
// tool awaits, and keeps the radio's state. Fault switches make it misbehave
// per command, so tests can drive every failure path through the real serial
// code.
//
// INTERFACE CONTRACT (implemented in SimRadio.cpp):
//  - Start() creates the pty pair and the serving thread; PortPath() is a
//    stable path (a symlink the simulator owns) to the slave side, which stays
//    valid across HangUp()/ComeBack(). The simulator keeps its own slave
//    descriptor open, so the master never sees a hang-up between jobs.
//  - Every complete frame received is recorded (bytes, time, checksum ok).
//  - A fault set for a command applies to the next `count` frames of that
//    command (count < 0: until cleared).

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/Frame.h"

namespace trelvik::sim {

struct RadioState {
    bool tuningMode = false;
    bool transmitting = false;
    std::array<std::uint8_t, 6> testChannel{};  // as last sent by SetTestChannel
    std::uint8_t testPowerLevel = 0;            // power level of SetTestChannel
    std::uint8_t livePowerLevel = 0;            // last SetPowerLive
    std::uint8_t livePowerCode = 0;
    std::uint8_t liveSelector = 0;
    std::uint8_t livePot = 0;                   // last SetPotLive
    std::array<std::uint8_t, 28> block{};       // the radio's tuning block
    int writeCount = 0;                         // WriteBlock frames carried out
};

struct ReceivedFrame {
    std::vector<std::uint8_t> bytes;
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
};

struct Fault {
    FaultKind kind = FaultKind::None;
    int count = -1;  // frames it applies to; < 0 until cleared
    std::uint16_t nakCode = 0x0001;
    std::uint8_t otherCode = 0x06;
    std::vector<std::uint8_t> garbage{0x55, 0x01, 0x13, 0x80, 0x04};
    std::chrono::milliseconds delay{0};
    bool carryOut = false;  // for Silent/Nak/...: still act on the command (reply lost)
};

class SimRadio {
public:
    SimRadio();
    ~SimRadio();
    SimRadio(const SimRadio&) = delete;
    SimRadio& operator=(const SimRadio&) = delete;

    bool Start();
    void Stop();
    std::string PortPath() const;

    RadioState State() const;
    void SetBlock(const std::array<std::uint8_t, 28>& block);

    std::vector<ReceivedFrame> Frames() const;
    std::size_t CountFrames(Command command) const;
    void ClearFrames();

    void SetFault(Command command, Fault fault);
    void ClearFaults();

    // Paces every reply at line rate: 76800 baud, 10 bits a byte.
    void SetPaced(bool paced);
    // Extra bytes sent unasked, between replies.
    void SendUnsolicited(const std::vector<std::uint8_t>& bytes);

    // The radio unplugged: the pty goes away, opening the path fails.
    void HangUp();
    // Plugged in again: a new pty behind the same PortPath().
    void ComeBack();

    // Logs each frame in hex to stderr (the standalone program turns it on).
    void SetLogging(bool on);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace trelvik::sim
