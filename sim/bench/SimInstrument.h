#pragma once
// A simulated SCPI instrument over the RF model, in one of the dialects the
// shipped profiles describe, with fault switches. It turns one program
// message into its reply; the servers carry both over a socket or a pty.

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bench/RfModel.h"

namespace trelvik::simbench {

enum class Dialect {
    PowerMeter,        // MEAS:POW? in dBm (or W after UNIT:POW W); SENS:FREQ sets the correction
    FrequencyCounter,  // MEAS:FREQ? in Hz, 9.91E37 without a carrier
    RadioTestSet,      // RFAN:FREQ <MHz> MHZ; RFAN:POW? in W, RFAN:FREQ? in MHz, RFAN:FERR? in Hz
};

enum class Fault {
    None,
    Silent,              // accepts everything, answers nothing
    Garbage,             // answers queries with noise
    Slow,                // answers after the slow delay
    Overload,            // readings are 9.9E37 with an error queued
    DisconnectMidQuery,  // sends half an answer, then drops the connection
    Stuck,               // readings stay at the last value read
};

struct SimReply {
    std::optional<std::string> text;  // without terminator; none for a command
    std::chrono::milliseconds delay{0};
    bool cutMidway = false;  // send half of it, then disconnect
};

class SimInstrument {
public:
    SimInstrument(Dialect dialect, RfModel& model, double pathLossDb = 0.0);

    void SetFault(Fault fault);
    void SetSlowDelay(std::chrono::milliseconds delay);
    // The most the simulated input takes; above it the reading is 9.9E37.
    double MaxInputDbm() const;
    std::string Identity() const;
    // Answers *IDN? with this text from now on (an instrument's odd identity).
    void SetIdentity(std::string identity);
    // How many queries (messages ending in '?') the instrument has taken, so
    // that a test can act once a query is under way, not after a fixed time.
    unsigned QueriesTaken() const;
    // The carrier the instrument was set up for (SENS:FREQ or RFAN:FREQ), Hz.
    std::optional<double> TunedHz() const;

    SimReply Handle(std::string_view message);
    // Queries a fault left unanswered so far: a test's sign that a client
    // now waits on the instrument.
    std::size_t Unanswered() const;

private:
    std::optional<std::string> Respond(const std::string& header, const std::string& argument, bool& known);
    std::optional<std::string> Reading(const std::string& header);
    void Queue(int code, const std::string& words);

    Dialect dialect_;
    RfModel& model_;
    double pathLossDb_;
    mutable std::mutex mutex_;
    Fault fault_ = Fault::None;
    std::chrono::milliseconds slowDelay_{3000};
    std::deque<std::pair<int, std::string>> errors_;
    std::optional<double> tunedHz_;
    bool powerInWatts_ = false;
    std::map<std::string, std::string> lastReading_;
    unsigned garbageCount_ = 0;
    std::optional<std::string> identity_;
    unsigned queriesTaken_ = 0;
    std::size_t unanswered_ = 0;
};

}  // namespace trelvik::simbench
