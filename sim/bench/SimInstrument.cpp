/*
 * Answers SCPI messages as a power meter, a frequency counter or a radio test set would, with
 * values drawn from the shared RfModel. Handle shortens the header, lets Respond act on it and
 * then applies the faults that concern a whole reply. Respond takes the common commands first,
 * then those of the dialect, and passes measurements to Reading, which applies the stuck and
 * overload faults. Errors wait in a queue that the client reads with SYST:ERR?. Respond, Reading
 * and Queue take no lock themselves and rely on Handle holding the mutex.
 */
#include "sim/bench/SimInstrument.h"

#include <charconv>
#include <cmath>

namespace trelvik::simbench {
namespace {

constexpr std::size_t kErrorQueueSize = 20;
// Also what Nr3 and Nr2 return when a number does not fit their buffer.
constexpr const char* kOverload = "9.9E37";
constexpr const char* kNoSignal = "9.91E37";

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// SCPI's long and short forms are the same header: reduce to the short one.
std::string ShortHeader(std::string_view header) {
    static const std::pair<const char*, const char*> kLong[] = {
        {"SENSE", "SENS"}, {"FREQUENCY", "FREQ"}, {"MEASURE", "MEAS"}, {"POWER", "POW"}, {"SYSTEM", "SYST"},
        {"ERROR", "ERR"},  {"FETCH", "FETC"},     {"INPUT", "INP"},    {"SCALAR", "SCAL"}, {"RFANALYZER", "RFAN"},
    };
    std::string upper = Upper(header);
    // A leading colon only marks the root of the command tree, so ":FREQ" and "FREQ" must match
    // alike.
    if (!upper.empty() && upper.front() == ':') upper.erase(0, 1);
    std::string out;
    std::size_t start = 0;
    while (start <= upper.size()) {
        std::size_t end = upper.find(':', start);
        std::string token = upper.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool query = !token.empty() && token.back() == '?';
        if (query) token.pop_back();
        for (auto [longForm, shortForm] : kLong)
            if (token == longForm) token = shortForm;
        // These nodes are optional and are left out, but a question mark on them is kept:
        // "SYSTem:ERRor:NEXT?" becomes "SYST:ERR?", and "MEASure:SCALar:POWer?" becomes
        // "MEAS:POW?".
        if (token != "NEXT" && token != "SCAL") {
            if (!out.empty()) out += ':';
            out += token;
        }
        if (query) out += '?';
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A lone question mark after a colon joins the node before it: "MEAS:?" becomes "MEAS?".
    if (out.size() > 1 && out.back() == '?' && out[out.size() - 2] == ':') out.erase(out.size() - 2, 1);
    return out;
}

std::string Nr3(double value, int significant) {
    char text[64];
    // The precision counts digits after the point, hence one less than the significant ones: 7 dBm
    // with 5 significant digits gives "7.0000e+00".
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, significant - 1);
    return ec == std::errc() ? std::string(text, end) : std::string(kOverload);
}

std::string Nr2(double value, int decimals) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(text, end) : std::string(kOverload);
}

// A number with an optional unit: "440", "4.4E8", "440.0125 MHZ".
std::optional<double> ParseHz(std::string_view text, bool defaultMHz) {
    text = Trim(text);
    std::size_t i = 0;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.' || text[i] == 'E' ||
                               text[i] == 'e' || text[i] == '+' || text[i] == '-'))
        ++i;
    double value = 0;
    std::string_view number = text.substr(0, i);
    // from_chars takes a minus sign but no plus sign, so a leading plus is removed first.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole run of number characters must parse, so an empty argument or "4.4E8E" is refused
    // instead of being read in part.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    std::string unit = Upper(Trim(text.substr(i)));
    // A bare "440" means 440 MHz to the test set, which passes defaultMHz, but 440 Hz to the power
    // meter.
    if (unit.empty()) return defaultMHz ? value * 1e6 : value;
    if (unit == "HZ") return value;
    if (unit == "KHZ") return value * 1e3;
    if (unit == "MHZ") return value * 1e6;
    if (unit == "GHZ") return value * 1e9;
    return std::nullopt;
}

}  // namespace

SimInstrument::SimInstrument(Dialect dialect, RfModel& model, double pathLossDb)
    : dialect_(dialect), model_(model), pathLossDb_(pathLossDb) {}

void SimInstrument::SetFault(Fault fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

void SimInstrument::SetSlowDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    slowDelay_ = delay;
}

// The limit applies at the instrument's own input, after the path loss: behind 30 dB the power
// meter overloads above 50 dBm at the antenna.
double SimInstrument::MaxInputDbm() const {
    switch (dialect_) {
    case Dialect::PowerMeter: return 20.0;
    case Dialect::FrequencyCounter: return 27.0;
    case Dialect::RadioTestSet: return 47.0;
    }
    return 0.0;
}

void SimInstrument::SetIdentity(std::string identity) {
    std::lock_guard lock(mutex_);
    identity_ = std::move(identity);
}

unsigned SimInstrument::QueriesTaken() const {
    std::lock_guard lock(mutex_);
    return queriesTaken_;
}

// Takes no lock, because Respond calls it while Handle holds the mutex, which is not recursive.
std::string SimInstrument::Identity() const {
    switch (dialect_) {
    case Dialect::PowerMeter: return "TRELVIK SIM,PM-20 POWER METER,SIM0001,1.0";
    case Dialect::FrequencyCounter: return "TRELVIK SIM,FC-3 FREQUENCY COUNTER,SIM0002,1.0";
    case Dialect::RadioTestSet: return "TRELVIK SIM,RT-8 RADIO TEST SET,SIM0003,1.0";
    }
    return {};
}

std::optional<double> SimInstrument::TunedHz() const {
    std::lock_guard lock(mutex_);
    return tunedHz_;
}

void SimInstrument::Queue(int code, const std::string& words) {
    // A full queue keeps its oldest entries; the newest one is overwritten by the overflow mark,
    // so the size stays at 20.
    if (errors_.size() >= kErrorQueueSize) {
        errors_.back() = {-350, "Queue overflow"};
        return;
    }
    errors_.emplace_back(code, words);
}

// The lock covers the whole message, so two servers on one instrument take turns. The reply's
// delay is only noted here and waited out by the server, without the lock.
SimReply SimInstrument::Handle(std::string_view raw) {
    std::lock_guard lock(mutex_);
    SimReply reply;
    std::string_view message = Trim(raw);
    if (message.empty()) return reply;
    std::size_t space = message.find(' ');
    std::string header = ShortHeader(message.substr(0, space));
    std::string argument = space == std::string_view::npos ? "" : std::string(Trim(message.substr(space + 1)));
    bool known = true;
    // Runs before the faults are looked at, so settings still change and SYST:ERR? still removes
    // an entry when the answer is then withheld or replaced.
    std::optional<std::string> text = Respond(header, argument, known);
    if (!known) Queue(-113, "Undefined header");
    bool query = header.back() == '?';
    if (query) ++queriesTaken_;
    // An unknown query has no text, so it gets no reply, only the queued error, and does not count
    // as unanswered by the Silent fault.
    if (!query || !text) return reply;
    switch (fault_) {
    case Fault::Silent:
        ++unanswered_;
        return reply;
    // The two texts alternate, starting with the printable one; the real answer is thrown away.
    case Fault::Garbage: reply.text = (++garbageCount_ % 2) ? "#~?@!x%&" : "\x7f\x01\x02garbage"; return reply;
    case Fault::Slow: reply.delay = slowDelay_; break;
    case Fault::DisconnectMidQuery: reply.cutMidway = true; break;
    // Overload and Stuck need nothing here: Reading has already applied them, so *IDN? and the
    // like answer normally under both.
    default: break;
    }
    reply.text = std::move(text);
    return reply;
}

std::size_t SimInstrument::Unanswered() const {
    std::lock_guard lock(mutex_);
    return unanswered_;
}

std::optional<std::string> SimInstrument::Respond(const std::string& header, const std::string& argument, bool& known) {
    if (header == "*IDN?") return identity_ ? *identity_ : Identity();
    if (header == "*OPC?") return std::string("1");
    if (header == "*RST" || header == "*CLS" || header == "*WAI") {
        if (header == "*CLS") errors_.clear();
        // A reset forgets the tuning and returns to dBm but leaves the error queue, which only
        // *CLS empties as a whole.
        if (header == "*RST") tunedHz_.reset(), powerInWatts_ = false;
        return std::nullopt;
    }
    if (header == "SYST:ERR?") {
        if (errors_.empty()) return std::string("0,\"No error\"");
        // Copied, not referenced, since the entry is removed before its words are used. The oldest
        // error comes out first.
        auto [code, words] = errors_.front();
        errors_.pop_front();
        return std::to_string(code) + ",\"" + words + "\"";
    }
    switch (dialect_) {
    case Dialect::PowerMeter:
        if (header == "SENS:FREQ" || header == "FREQ") {
            // Kept for TunedHz; the power reading does not depend on it.
            tunedHz_ = ParseHz(argument, false);
            if (!tunedHz_) Queue(-224, "Illegal parameter value");
            return std::nullopt;
        }
        if (header == "UNIT:POW") {
            std::string unit = Upper(argument);
            if (unit == "W") powerInWatts_ = true;
            else if (unit == "DBM") powerInWatts_ = false;
            else Queue(-224, "Illegal parameter value");
            return std::nullopt;
        }
        if (header == "MEAS:POW?" || header == "MEAS?" || header == "READ?" || header == "FETC?") return Reading("POW");
        break;
    case Dialect::FrequencyCounter:
        // Accepted without effect, so that a client's setup commands queue no error.
        if (header == "CONF:FREQ" || header == "INP:ATT" || header == "INP:COUP" || header == "SENS:FUNC") return std::nullopt;
        if (header == "MEAS:FREQ?" || header == "READ?" || header == "FETC?") return Reading("FREQ");
        break;
    case Dialect::RadioTestSet:
        if (header == "RFAN:FREQ") {
            tunedHz_ = ParseHz(argument, true);
            if (!tunedHz_) Queue(-224, "Illegal parameter value");
            return std::nullopt;
        }
        if (header == "RFAN:POW?" || header == "RFAN:FREQ?" || header == "RFAN:FERR?") {
            // Without a tuned frequency there is no reading, whatever the fault. This check also
            // guarantees the value that Reading subtracts for RFAN:FERR?.
            if (!tunedHz_) {
                Queue(-221, "Settings conflict; analyzer frequency not set");
                return std::string(kNoSignal);
            }
            return Reading(header);
        }
        break;
    }
    known = false;
    return std::nullopt;
}

std::optional<std::string> SimInstrument::Reading(const std::string& what) {
    // With nothing read yet under this name, a normal reading is taken and stored, and that one
    // then repeats. The stored text keeps its old unit even after UNIT:POW.
    if (fault_ == Fault::Stuck) {
        auto last = lastReading_.find(what);
        if (last != lastReading_.end()) return last->second;
    }
    if (fault_ == Fault::Overload) {
        Queue(-230, "Data corrupt or stale; input overload");
        return std::string(kOverload);
    }
    std::optional<double> power = model_.ReadPowerDbm();
    // Checked for frequency readings too, since too strong an input spoils them as well. Overload
    // results return early and are never stored as the last reading.
    if (power && *power - pathLossDb_ > MaxInputDbm()) {
        Queue(-230, "Data corrupt or stale; input overload");
        return std::string(kOverload);
    }
    std::string text;
    if (what == "POW") {
        // A sensor without a carrier reads its noise floor.
        double dbm = power ? *power - pathLossDb_ : -70.0;
        // With 7 dBm at the input, 10^0.7 is 5.0119 mW, sent as "5.0119e-03" in watts.
        text = powerInWatts_ ? Nr3(std::pow(10.0, dbm / 10.0) / 1000.0, 5) : Nr3(dbm, 5);
    } else if (what == "FREQ") {
        std::optional<double> hz = model_.ReadFrequencyHz();
        // Eleven significant digits resolve 0.01 Hz at 440 MHz.
        text = hz ? Nr3(*hz, 11) : std::string(kNoSignal);
    } else if (what == "RFAN:POW?") {
        // Without a carrier this is 1E-10 W, the same -70 dBm floor the power meter shows.
        text = power ? Nr3(std::pow(10.0, (*power - pathLossDb_) / 10.0) / 1000.0, 5) + " W" : std::string("1.0000E-10 W");
    } else if (what == "RFAN:FREQ?") {
        std::optional<double> hz = model_.ReadFrequencyHz();
        text = hz ? Nr2(*hz / 1e6, 7) : std::string(kNoSignal);
    } else {
        std::optional<double> hz = model_.ReadFrequencyHz();
        // The error is taken against the frequency the client tuned, not the model's nominal
        // carrier: 440000120 Hz read while tuned to 440 MHz gives "120.0".
        text = hz ? Nr2(*hz - *tunedHz_, 1) : std::string(kNoSignal);
    }
    // A no-signal text is stored too, so a stuck instrument may go on repeating it.
    lastReading_[what] = text;
    return text;
}

}  // namespace trelvik::simbench
