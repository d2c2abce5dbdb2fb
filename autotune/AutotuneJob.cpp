/*
 * Tunes the chosen power settings and the reference oscillator of a radio by trying values on the
 * air and measuring each one. AutotuneJob() checks the instruments, reads the block, saves a
 * backup, lets a Tune object work through the settings, switches the transmitter off and, if
 * asked, writes the tuned block. For each setting Tune hands a probe function to SearchPowerCode()
 * or SearchPot(); the probe keys the radio, sets the value and returns the reading. Results gather
 * in the session's image, which is what gets written, and in the AutotuneResult. A fault or an
 * abort ends the tune before the write.
 */
#include "autotune/AutotuneJob.h"
#include "model/TestChannel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <thread>

namespace trelvik::autotune {
namespace {

using instruments::InstrumentOutcome;
using instruments::MeasurementKind;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// 1 W gives 30 dBm and 5 W about 37.0 dBm. The power must be above zero, as the logarithm of 0 is
// minus infinity.
double Dbm(double watts) { return 10.0 * std::log10(watts * 1000.0); }

// The image holds the low powers and the high powers as two runs, one byte per band: band 2 at
// level 1 is kHighPowerFirst + 2.
std::size_t PowerByte(const SettingId& id)
{
    return (id.level == 0 ? ParameterImage::kLowPowerFirst : ParameterImage::kHighPowerFirst) +
           static_cast<std::size_t>(id.band);
}

// The live steps' values for one setting: its test channel and level, and
// the code the search asks for.
class TuneValues final : public LiveValues {
public:
    TuneValues(ChannelCodes channel, std::uint8_t level, std::uint8_t selector, int band)
        : channel_(channel), level_(level), selector_(selector), band_(band) {}
    PowerSetting Power() const override { return {level_, code_, selector_, band_}; }
    ChannelCodes TestChannel() const override { return channel_; }
    void SetCode(int code) { code_ = static_cast<std::uint8_t>(code); }

private:
    ChannelCodes channel_;
    std::uint8_t level_;
    // Stays 0 until the first SetCode(). TunePower() keys the radio before it sets a code, so
    // SetUpTransmission() gets code 0 the first time it runs for a power setting.
    std::uint8_t code_ = 0;
    std::uint8_t selector_;
    int band_;
};

// Swallows the progress of the radio jobs run inside a tune, which reports through
// AutotuneProgress instead.
class Silent final : public JobReport {
public:
    void OnJobProgress(JobProgress) override {}
};

std::string ExchangeWords(Command command, const ExchangeResult& exchange)
{
    const std::string name(CommandInfo(command).name);
    switch (exchange.outcome) {
    case ExchangeOutcome::Acknowledged: return name + " acknowledged";
    case ExchangeOutcome::Refused: return "the radio refused " + name;
    case ExchangeOutcome::OtherReply: return "the radio answered " + name + " with reply " + std::to_string(exchange.reply);
    case ExchangeOutcome::NoReply: return "the radio did not answer " + name;
    case ExchangeOutcome::Cancelled: return name + " was stopped";
    case ExchangeOutcome::LineLost: return "the radio's port went away during " + name;
    }
    return name;
}

// Adds the time of its scope to a total.
class Timed {
public:
    explicit Timed(std::chrono::microseconds& total) : total_(total), began_(Clock::now()) {}
    // Adding in the destructor counts the time on every way out of the scope. The lambdas around
    // single calls below exist to end that scope right after the call, so one total does not pick
    // up time that belongs to another.
    ~Timed() { total_ += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began_); }
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

private:
    std::chrono::microseconds& total_;
    Clock::time_point began_;
};

// One tune's state: the session, the instruments and how far it got.
class Tune {
public:
    // Everything but the history is held by reference and must outlive the Tune. The history may
    // be null.
    Tune(RadioSession& session, const TuningProfile& profile, const AutotuneBench& bench, AutotuneProgress& progress,
         AutotuneResult& result, const TuneHistory* history)
        : session_(session), profile_(profile), bench_(bench), progress_(progress), result_(result), history_(history) {}

    // Searches one setting; false when the tune must stop (fault, abort).
    bool Run(const SettingId& id, std::size_t index, std::size_t count)
    {
        progress_.OnSettingStarted(id, index, count);
        const auto began = Clock::now();
        SettingOutcome outcome;
        outcome.id = id;
        const bool go = id.vctcxo ? TunePot(outcome) : TunePower(outcome);
        outcome.took = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
        // Off between settings, and on every way out of one.
        const bool off = SwitchOff();
        // Recorded for a failed or aborted setting too, so the result shows where the tune ended.
        result_.settings.push_back(outcome);
        progress_.OnSettingEnded(outcome);
        // A setting that ended in NoCarrier does not stop the tune; the next one still gets its
        // turn. A fault, an abort or a switch-off without confirmation does.
        return off && go && !stop_;
    }

    // The transmitter off, with TransmitOff's own tries, also after a
    // Cancel(); false when the radio did not confirm it.
    bool SwitchOff()
    {
        if (session_.Cancelled()) {
            // Remembered here before Resume() puts the session to work again, since Aborted()
            // could not count on Cancelled() after that.
            aborted_ = true;
            session_.Resume();
        }
        if (!session_.TransmitterMayBeOn()) return true;
        const JobResult off = [&] {
            Timed timed(result_.exchanging);
            return TurnTransmitterOff(session_);
        }();
        // Only a confirmed switch-off closes the keyed span. Without one the span stays open and
        // goes on counting. Keyed for 12 s in one setting and 9 s in the next, the transmitter has
        // 21 s in keyedBefore_ if no cool-down came between.
        if (off.completed) {
            // The keyed time so far counts until a cool-down.
            if (keyedSince_) keyedBefore_ += Clock::now() - *keyedSince_;
            keyedSince_.reset();
            offSince_ = Clock::now();
            return true;
        }
        // Set apart from Fail(), which keeps the words of an earlier fault. The flag reports the
        // unconfirmed switch-off even when the message is about something else.
        result_.transmitterOff = false;
        Fail(AutotuneEnd::RadioFault, off, ExchangeWords(Command::TransmitOff, off.exchange) +
                                               ": the radio may still be transmitting; switch it off to stop it");
        return false;
    }

    bool Aborted() const { return aborted_ || session_.Cancelled(); }
    std::chrono::microseconds CoolingDown() const { return coolingDown_; }
    bool Stopped() const { return stop_; }

private:
    void Fail(AutotuneEnd end, const JobResult& radio, const std::string& words)
    {
        if (failed_) return;  // the first fault tells
        failed_ = true;
        stop_ = true;
        result_.end = end;
        result_.radio = radio;
        result_.message = words;
    }

    // Ends the tune without marking a fault: result_.end and the message are left for
    // AutotuneJob(), which fills them in when Aborted() is true.
    Probe Abort()
    {
        aborted_ = true;
        stop_ = true;
        return {Probe::Status::Aborted, 0.0, "stopped"};
    }

    Probe RadioFailed(Command command, const JobResult& failed)
    {
        // An exchange cut short by Cancel() is the user's stop and must not be reported as a radio
        // fault.
        if (failed.exchange.outcome == ExchangeOutcome::Cancelled) return Abort();
        const std::string words = ExchangeWords(command, failed.exchange);
        Fail(AutotuneEnd::RadioFault, failed, words);
        return {Probe::Status::Fault, 0.0, words};
    }

    Probe InstrumentFailed(const std::string& words)
    {
        Fail(AutotuneEnd::InstrumentFault, {}, words);
        return {Probe::Status::Fault, 0.0, words};
    }

    // Waits out the cool-down, less the time the transmitter has been off
    // already; false when Cancel() came meanwhile.
    bool CoolDown()
    {
        // With a cool-down of 30 s and the transmitter off for 4 s already, 26 s are left. Before
        // the first confirmed switch-off offSince_ is empty and the full time is waited.
        const Clock::duration off = offSince_ ? Clock::now() - *offSince_ : Clock::duration::zero();
        const Clock::duration left = std::max<Clock::duration>(profile_.coolDown - off, Clock::duration::zero());
        char words[80];
        std::snprintf(words, sizeof words, "transmitter off to cool down for %.0f s",
                      std::chrono::duration<double>(left).count());
        progress_.OnNote(words);
        // Kept apart from the other times, as AutotuneJob() takes it off the tuning time.
        Timed timed(coolingDown_);
        const auto until = Clock::now() + left;
        while (Clock::now() < until) {
            if (session_.Cancelled()) return false;
            // Slept in slices of at most 50 ms, so that a Cancel() is noticed soon and the wait
            // does not overshoot its end by a whole slice.
            std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(50), until - Clock::now()));
        }
        return !session_.Cancelled();
    }

    // Keys the radio on the setting's channel and level, first cooling down
    // when the next step would keep it keyed beyond the limit. The limit is
    // the transmitter's: the keyed time counts across settings (the short
    // pauses between them are no cool-down) until a pause as long as the
    // cool-down.
    std::optional<Probe> KeyedFor(TuneValues& values, bool& keyed, Clock::duration nextStep)
    {
        // A pause that happened to last as long as the cool-down counts as one, so the keyed time
        // starts again from zero.
        if (!keyed && offSince_ && Clock::now() - *offSince_ >= profile_.coolDown) keyedBefore_ = {};
        const Clock::duration keyedSoFar = keyedBefore_ + (keyed && keyedSince_ ? Clock::now() - *keyedSince_
                                                                               : Clock::duration::zero());
        // With a limit of 60 s, 58 s keyed and a next step of 3 s, the sum of 61 s asks for a
        // pause first. The test against zero keeps a rested transmitter from being sent to cool
        // down when the step alone is longer than the limit.
        if (keyedSoFar > Clock::duration::zero() && keyedSoFar + nextStep > profile_.maxKeyed) {
            if (keyed) {
                if (!SwitchOff()) return Probe{Probe::Status::Fault, 0.0, result_.message};
                keyed = false;
            }
            // Asked again here because SwitchOff() may have met a Cancel() and resumed the
            // session; the abort is then held by aborted_.
            if (Aborted() || !CoolDown()) return Abort();
            keyedBefore_ = {};
        }
        // An empty result tells the probe that the radio is keyed and it may go on; a filled one
        // is the answer it must hand to the search.
        if (keyed) return std::nullopt;
        Silent silent;
        const JobResult setup = [&] {
            Timed timed(result_.exchanging);
            return SetUpTransmission(session_, values, silent);
        }();
        // Keyed from the moment TransmitOn went out, whatever its answer.
        if (session_.TransmitterMayBeOn() && !keyedSince_) keyedSince_ = Clock::now();
        // On failure keyed stays false though the transmitter may be on. SwitchOff() goes by the
        // session's TransmitterMayBeOn() and not by this flag, so Run() still switches it off.
        if (!setup.completed) return RadioFailed(setup.failedAt, setup);
        keyed = true;
        return std::nullopt;
    }

    // Empty when the instrument is ready for the carrier; otherwise the fault is already recorded
    // and the tune has to stop.
    std::optional<Probe> SetUpInstrument(instruments::Instrument& instrument, double carrierHz)
    {
        const InstrumentOutcome setUp = [&] {
            Timed timed(result_.measuring);
            return instrument.SetUp(carrierHz);
        }();
        if (!std::holds_alternative<instruments::Value>(setUp)) {
            return InstrumentFailed(instrument.GetProfile().name + ": set-up failed: " + instruments::Describe(setUp));
        }
        return std::nullopt;
    }

    bool TunePower(SettingOutcome& outcome)
    {
        const SettingId id = outcome.id;
        const BandTarget& band = profile_.bands[static_cast<std::size_t>(id.band)];
        outcome.testMhz = band.testMhz;
        outcome.targetDbm = Dbm(band.targetW[static_cast<std::size_t>(id.level)]);
        outcome.toleranceDb = profile_.toleranceDb;
        ParameterImage& image = session_.Image();
        // Both start from the byte in the image, so a setting that finds nothing better reports
        // its old code as unchanged.
        outcome.before = outcome.after = image.Get(PowerByte(id));
        // One byte per band carries the selectors of both levels; the right one is picked out
        // below.
        const std::uint8_t selectors = image.Get(ParameterImage::kSelectorFirst + static_cast<std::size_t>(id.band));
        TuneValues values(ChannelFor(band.testMhz), static_cast<std::uint8_t>(id.level),
                          id.level == 0 ? LowSelector(selectors) : HighSelector(selectors), id.band);
        // Done before the radio is keyed, so an instrument that fails its set-up costs no time on
        // the air.
        if (const auto failed = SetUpInstrument(*bench_.power, ChannelCarrierHz(band.testMhz))) {
            outcome.end = SettingEnd::Fault;
            outcome.why = failed->why;
            return false;
        }

        PowerSearchLimits limits;
        limits.targetDbm = outcome.targetDbm;
        limits.toleranceDb = profile_.toleranceDb;
        // The search works in dBm throughout, so the ceiling is converted like the target.
        limits.ceilingDbm = Dbm(profile_.ceilingW);
        limits.maxStep = profile_.maxCodeStep;
        limits.maxCode = kMaxEditorCode;
        std::vector<PastSetting> past;
        if (history_ != nullptr) past = history_->Past(SettingName(id));
        limits.prior = PriorFrom(past, outcome.targetDbm);
        bool keyed = false;
        // A first guess for the length of a step, which KeyedFor() needs before one has been
        // timed.
        Clock::duration lastStep = milliseconds(500);
        // One call is one step: key the radio if needed, set the code, measure. keyed lives
        // outside the lambda, so the radio stays keyed from one code to the next and
        // SetUpTransmission() runs again only after a pause.
        const PowerSearchResult search = SearchPowerCode(outcome.before, limits, [&](int code) -> Probe {
            const auto stepBegan = Clock::now();
            if (Aborted()) return Abort();
            if (auto interrupted = KeyedFor(values, keyed, lastStep)) return *interrupted;
            values.SetCode(code);
            Silent silent;
            const JobResult step = [&] {
                Timed timed(result_.exchanging);
                return PowerAdjustJob(session_, values, false, silent);
            }();
            if (!step.completed) return RadioFailed(Command::SetPowerLive, step);
            const InstrumentOutcome reading = [&] {
                Timed timed(result_.measuring);
                return bench_.power->Measure(MeasurementKind::RfPower, Clock::now());
            }();
            lastStep = Clock::now() - stepBegan;
            // Must come before the reading is looked at. Cancel() also stops the instrument, and
            // its broken-off measurement would otherwise be reported as an instrument fault.
            if (Aborted()) return Abort();
            if (const auto* value = std::get_if<instruments::Value>(&reading)) {
                progress_.OnReading(id, code, value->number);
                return Probe::Measured(value->number);
            }
            // No carrier is an answer for the search to judge and does not end the tune by itself.
            // An overload does, because a further step would load the input again.
            if (std::holds_alternative<instruments::NoCarrier>(reading)) {
                return {Probe::Status::NoCarrier, 0.0, bench_.power->GetProfile().name + " reads no carrier"};
            }
            if (std::holds_alternative<instruments::Overload>(reading)) {
                return InstrumentFailed(bench_.power->GetProfile().name +
                                        ": input overload: check the attenuator before the power meter");
            }
            return InstrumentFailed(bench_.power->GetProfile().name + ": " + instruments::Describe(reading));
        });
        outcome.end = search.end;
        outcome.why = search.why;
        outcome.powerReadings = search.readings;
        // The first reading is the one compared with earlier tunes. After an abort or a fault the
        // comparison is left out.
        if (!search.readings.empty() && search.end != SettingEnd::Aborted && search.end != SettingEnd::Fault) {
            outcome.history = CheckAgainstHistory(past, search.readings.front(), profile_.toleranceDb);
            if (outcome.history && outcome.history->unlikeOthers) {
                progress_.OnNote(SettingName(id) + ": " + DescribeHistoryCheck(*outcome.history));
            }
        }
        // An aborted search keeps the best code it had found, so the image then holds a value that
        // was measured. After a fault or without a carrier the old byte stays.
        if (search.best && search.end != SettingEnd::Fault && search.end != SettingEnd::NoCarrier) {
            outcome.after = search.best->code;
            outcome.measured = search.best->dBm;
            image.Set(PowerByte(id), static_cast<std::uint8_t>(search.best->code));
        }
        return search.end != SettingEnd::Fault && search.end != SettingEnd::Aborted;
    }

    bool TunePot(SettingOutcome& outcome)
    {
        ParameterImage& image = session_.Image();
        outcome.testMhz = profile_.vctcxoTestMhz;
        outcome.maxErrorHz = profile_.MaxErrorHz();
        outcome.before = outcome.after = image.Get(ParameterImage::kPot);
        const double carrierHz = ChannelCarrierHz(profile_.vctcxoTestMhz);
        // The pot is tried at low power, as the pot editors do.
        TuneValues values(ChannelFor(profile_.vctcxoTestMhz), 0, LowSelector(image.Get(ParameterImage::kSelectorFirst)), 0);
        // Set once before the radio is keyed, unlike in TunePower(): the power stays at the first
        // band's low code while the pot alone moves.
        values.SetCode(image.Get(ParameterImage::kLowPowerFirst));
        if (const auto failed = SetUpInstrument(*bench_.frequency, carrierHz)) {
            outcome.end = SettingEnd::Fault;
            outcome.why = failed->why;
            return false;
        }
        // An instrument that reports the frequency error itself is used that way. Otherwise the
        // error is worked out from the frequency: 145000120 Hz on a carrier of 145000000 Hz is
        // +120 Hz.
        const bool hasError = bench_.frequency->GetProfile().measurements.contains(MeasurementKind::FrequencyError);
        PotSearchLimits limits;
        limits.maxErrorHz = outcome.maxErrorHz;
        limits.maxStep = profile_.maxPotStep;
        limits.maxPot = kMaxEditorCode;
        bool keyed = false;
        Clock::duration lastStep = milliseconds(500);
        // The pot on the air, both bytes as the editors set them.
        const auto setPot = [&](int pot) -> std::optional<Probe> {
            if (Aborted()) return Abort();
            if (auto interrupted = KeyedFor(values, keyed, lastStep)) return *interrupted;
            const auto potByte = static_cast<std::uint8_t>(pot);
            const ExchangeResult step = [&] {
                Timed timed(result_.exchanging);
                return session_.SendAndAwait(Command::SetPotLive, [potByte] { return LivePotPayload(potByte); });
            }();
            if (!step.Acknowledged()) return RadioFailed(Command::SetPotLive, JobResult::Failed(Command::SetPotLive, step));
            return std::nullopt;
        };
        // Sets the pot without measuring. The 0.0 says that the move succeeded; it is no frequency
        // error.
        const auto move = [&](int pot) -> Probe {
            if (auto failed = setPot(pot)) return *failed;
            return Probe::Measured(0.0);
        };
        const PotSearchResult search = SearchPot(outcome.before, limits, [&](int pot) -> Probe {
            const auto stepBegan = Clock::now();
            if (auto failed = setPot(pot)) return *failed;
            const InstrumentOutcome reading = [&] {
                Timed timed(result_.measuring);
                return bench_.frequency->Measure(
                    hasError ? MeasurementKind::FrequencyError : MeasurementKind::Frequency, Clock::now());
            }();
            lastStep = Clock::now() - stepBegan;
            // As in the power search, an abort is recognised before the reading can be taken for a
            // fault.
            if (Aborted()) return Abort();
            if (const auto* value = std::get_if<instruments::Value>(&reading)) {
                const double error = hasError ? value->number : value->number - carrierHz;
                progress_.OnReading(outcome.id, pot, error);
                return Probe::Measured(error);
            }
            // A counter says 9.91E37 when there is nothing to count.
            if (std::holds_alternative<instruments::NoCarrier>(reading) ||
                std::holds_alternative<instruments::Overload>(reading)) {
                return {Probe::Status::NoCarrier, 0.0, bench_.frequency->GetProfile().name + " counts nothing"};
            }
            return InstrumentFailed(bench_.frequency->GetProfile().name + ": " + instruments::Describe(reading));
        }, move);
        outcome.end = search.end;
        outcome.why = search.why;
        outcome.potReadings = search.readings;
        outcome.fit = search.fit;
        // The same rule as for the power: an aborted search keeps its best pot, a fault or a
        // missing carrier leaves the image as it was.
        if (search.best && search.end != SettingEnd::Fault && search.end != SettingEnd::NoCarrier) {
            outcome.after = search.best->pot;
            outcome.measured = search.best->errorHz;
            // Both pot bytes, as the editors set them.
            image.SetPot(static_cast<std::uint8_t>(search.best->pot));
        }
        return search.end != SettingEnd::Fault && search.end != SettingEnd::Aborted;
    }

    RadioSession& session_;
    const TuningProfile& profile_;
    const AutotuneBench& bench_;
    AutotuneProgress& progress_;
    AutotuneResult& result_;
    const TuneHistory* history_;
    // The transmitter's keyed time since its last cool-down: the spans
    // before this one, and the start of this one while keyed.
    Clock::duration keyedBefore_{};
    // Filled while the transmitter is or may be on, and cleared by a confirmed switch-off.
    // offSince_ holds the time of the latest such switch-off and is empty until the first.
    std::optional<Clock::time_point> keyedSince_;
    std::optional<Clock::time_point> offSince_;
    std::chrono::microseconds coolingDown_{0};
    // Set by a fault and by an abort alike. failed_ marks the fault and aborted_ the abort, which
    // is why AutotuneJob() has to ask for the abort first.
    bool stop_ = false;
    bool failed_ = false;
    bool aborted_ = false;
};

// Whether the instruments can do what the settings need; the words why not.
std::string MissingInstrument(const TuningProfile& profile, const std::vector<SettingId>& settings,
                              const AutotuneBench& bench)
{
    // Instruments are asked for by what was chosen: a tune of power settings alone needs no
    // frequency counter, and the vctcxo alone needs no power meter.
    const bool power = std::any_of(settings.begin(), settings.end(), [](const SettingId& s) { return !s.vctcxo; });
    const bool pot = std::any_of(settings.begin(), settings.end(), [](const SettingId& s) { return s.vctcxo; });
    if (power) {
        if (bench.power == nullptr) return "the power settings need a power meter or a test set";
        if (!bench.power->GetProfile().measurements.contains(MeasurementKind::RfPower)) {
            return bench.power->GetProfile().name + " measures no RF power";
        }
    }
    if (pot) {
        if (bench.frequency == nullptr) return "the reference oscillator needs a frequency counter or a test set";
        const auto& m = bench.frequency->GetProfile().measurements;
        if (!m.contains(MeasurementKind::FrequencyError) && !m.contains(MeasurementKind::Frequency)) {
            return bench.frequency->GetProfile().name + " measures no frequency";
        }
    }
    for (instruments::Instrument* instrument : {power ? bench.power : nullptr, pot ? bench.frequency : nullptr}) {
        // Checked against the ceiling and not the targets, because the search may pass a target on
        // its way. An instrument the settings do not need is null in this list and skipped.
        if (instrument != nullptr && !instrument->MayTake(profile.ceilingW)) {
            char words[160];
            std::snprintf(words, sizeof words, "%.4g W (the power ceiling) after %.1f dB path loss", profile.ceilingW,
                          instrument->PathLossDb());
            return instrument->GetProfile().name + " cannot take " + words + ": more attenuation is needed";
        }
    }
    return "";
}

}  // namespace

// For 5 W and a tolerance of 0.3 dB this gives "5.00 W (37.0 dBm) ±0.30 dB".
std::string TargetWords(const TuningProfile& profile, const SettingId& id)
{
    char text[96];
    if (id.vctcxo) {
        std::snprintf(text, sizeof text, "0 Hz \u00b1%.0f Hz", profile.MaxErrorHz());
    } else {
        const double watts = profile.bands[static_cast<std::size_t>(id.band)].targetW[static_cast<std::size_t>(id.level)];
        std::snprintf(text, sizeof text, "%.2f W (%.1f dBm) \u00b1%.2f dB", watts, Dbm(watts), profile.toleranceDb);
    }
    return text;
}

// The unit depends on the setting: hertz around zero for the vctcxo, dBm around the target for a
// power. 5 W with 0.3 dB gives about 36.69 to 37.29 dBm.
ToleranceBand ToleranceFor(const TuningProfile& profile, const SettingId& id)
{
    if (id.vctcxo) return {-profile.MaxErrorHz(), profile.MaxErrorHz()};
    const double target =
        Dbm(profile.bands[static_cast<std::size_t>(id.band)].targetW[static_cast<std::size_t>(id.level)]);
    return {target - profile.toleranceDb, target + profile.toleranceDb};
}

std::string TimeLeftWords(std::size_t done, std::size_t count, std::chrono::milliseconds elapsed)
{
    if (done >= count) return "";
    // Nothing to average yet, and the division below needs at least one finished setting.
    if (done == 0) return "estimating the time left";
    // Assumes the remaining settings take as long as the average so far. 3 of 11 done in 90 s is
    // 30 s each, so the other 8 need 240 s: "about 4 min 0 s left".
    const double perSetting = static_cast<double>(elapsed.count()) / static_cast<double>(done);
    const auto left = static_cast<long long>(std::lround(perSetting * static_cast<double>(count - done) / 1000.0));
    if (left < 60) return "about " + std::to_string(left) + " s left";
    return "about " + std::to_string(left / 60) + " min " + std::to_string(left % 60) + " s left";
}

// More than a display text: the history is looked up by this name and ParseSelection() matches
// against it, so changing it affects both.
std::string SettingName(const SettingId& id)
{
    if (id.vctcxo) return "vctcxo";
    return BandName(id.band) + (id.level == 0 ? "-low" : "-high");
}

// The order is fixed: band by band, low before high, the vctcxo last. Band 1 at level 1 is entry
// 3. ParseSelection() marks its choices by these positions.
std::vector<SettingId> AllSettings()
{
    std::vector<SettingId> all;
    for (int band = 0; band < kBands; ++band) {
        for (int level = 0; level < 2; ++level) all.push_back({band, level, false});
    }
    all.push_back({0, 0, true});
    return all;
}

// Reads a comma-separated list without regard to case and returns the settings in the order of
// AllSettings(), not of the text: "vctcxo,F1-low" tunes F1-low first. On failure the result is
// empty and error says why. Spaces are not trimmed.
std::optional<std::vector<SettingId>> ParseSelection(std::string_view text, std::string& error)
{
    std::vector<bool> chosen(AllSettings().size(), false);
    std::size_t from = 0;
    // The end of the text counts as a position, so an empty text or a trailing comma yields an
    // empty name and is refused. Without a trailing comma, from ends one past the size and the
    // loop stops.
    while (from <= text.size()) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        std::string name(text.substr(from, comma - from));
        // Taken as unsigned char because tolower() is undefined for a negative char other than
        // EOF.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        const auto all = AllSettings();
        std::size_t i = 0;
        while (i < all.size()) {
            std::string known = SettingName(all[i]);
            std::transform(known.begin(), known.end(), known.begin(), [](unsigned char c) { return std::tolower(c); });
            if (known == name) break;
            ++i;
        }
        if (i == all.size()) {
            error = "'" + std::string(text.substr(from, comma - from)) +
                    "' is no setting (F1-low ... F5-high, vctcxo)";
            return std::nullopt;
        }
        if (chosen[i]) {
            error = SettingName(all[i]) + " is given twice";
            return std::nullopt;
        }
        chosen[i] = true;
        from = comma + 1;
    }
    std::vector<SettingId> settings;
    const auto all = AllSettings();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (chosen[i]) settings.push_back(all[i]);
    }
    return settings;
}

std::string AutotuneEndName(AutotuneEnd end)
{
    switch (end) {
    case AutotuneEnd::Completed: return "completed";
    case AutotuneEnd::NotStarted: return "not started";
    case AutotuneEnd::BackupFailed: return "no backup";
    case AutotuneEnd::RadioFault: return "radio fault";
    case AutotuneEnd::InstrumentFault: return "instrument fault";
    case AutotuneEnd::Aborted: return "aborted";
    case AutotuneEnd::WriteFailed: return "write failed";
    }
    return "radio fault";
}

bool AutotuneResult::AllInTolerance() const
{
    // True for an empty list as well, so it has to be read together with the tune's end.
    return std::all_of(settings.begin(), settings.end(),
                       [](const SettingOutcome& s) { return s.end == SettingEnd::InTolerance; });
}

// Uses the same TestChannel as ChannelCarrierHz(), so the channel sent to the radio and the
// carrier the instrument is set up for agree.
ChannelCodes ChannelFor(double mhz) { return TestChannel::FromMhz(mhz).ToBytes(); }

double ChannelCarrierHz(double mhz) { return TestChannel::FromMhz(mhz).CarrierHz(); }

// Runs to its end on the caller's thread and may take minutes with the cool-downs; Cancel() on the
// session is the way to stop it early. An instrument in the bench may be null if the chosen
// settings do not need it.
AutotuneResult AutotuneJob(RadioSession& session, const TuningProfile& profile, const std::vector<SettingId>& settings,
                           const AutotuneBench& bench, const AutotuneOptions& options, AutotuneProgress& progress)
{
    AutotuneResult result;
    result.started = std::chrono::system_clock::now();
    const auto began = Clock::now();
    // Every return goes through here, so the duration and the image's block are filled in on
    // failures too.
    const auto finish = [&]() -> AutotuneResult {
        result.took = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
        result.after = session.Image().Block();
        return result;
    };

    // The instruments first: nothing is asked of the radio for a tune that
    // could not be measured.
    if (const std::string missing = MissingInstrument(profile, settings, bench); !missing.empty()) {
        result.end = AutotuneEnd::NotStarted;
        result.message = missing;
        return finish();
    }
    // Each instrument present has to identify itself, even one the chosen settings do not use. A
    // failure ends the job before the radio has been asked anything.
    for (auto [instrument, idn] : {std::pair{bench.power, &result.powerIdn}, std::pair{bench.frequency, &result.frequencyIdn}}) {
        if (instrument == nullptr) continue;
        const InstrumentOutcome identity = instrument->Identify(idn);
        if (!std::holds_alternative<instruments::Value>(identity)) {
            result.end = AutotuneEnd::NotStarted;
            result.message = instrument->GetProfile().name + ": " + instruments::Describe(identity);
            return finish();
        }
    }

    const JobResult read = ReadJob(session);
    if (!read.completed) {
        result.end = read.exchange.outcome == ExchangeOutcome::Cancelled ? AutotuneEnd::Aborted : AutotuneEnd::RadioFault;
        result.radio = read;
        result.message = ExchangeWords(read.failedAt, read.exchange);
        // A failure at the Ping is taken as not yet in tuning mode. A failure at any later command
        // leaves the radio reported as in it.
        result.inTuningMode = read.failedAt != Command::Ping;
        return finish();
    }
    result.read = true;
    result.before = read.blockRead;
    result.inTuningMode = true;
    std::string backupError;
    // A missing save function counts as a failed backup: without a saved copy of the block no
    // setting is touched.
    if (!options.saveBackup || !options.saveBackup(result.before, result.backup, backupError)) {
        result.end = AutotuneEnd::BackupFailed;
        result.message = "no backup of the block read could be saved" +
                         (backupError.empty() ? std::string() : ": " + backupError) + "; nothing was changed";
        // Nothing was tuned, so there is no reason to keep the radio in tuning mode. The flag is
        // cleared only when the radio acknowledges leaving it.
        if (LeaveTuningMode(session).Acknowledged()) result.inTuningMode = false;
        return finish();
    }

    // An abort stops an instrument's exchange too: the switch-off after it
    // never waits out an instrument's time-out.
    struct InstrumentsCancelled {
        RadioSession& session;
        InstrumentsCancelled(RadioSession& s, const AutotuneBench& b) : session(s)
        {
            session.SetCancelHook([power = b.power, frequency = b.frequency] {
                if (power != nullptr) power->Cancel();
                if (frequency != nullptr) frequency->Cancel();
            });
        }
        // Removes the hook on every return below, so the session does not keep pointers to the
        // instruments after the job.
        ~InstrumentsCancelled() { session.SetCancelHook(nullptr); }
    } instrumentsCancelled(session, bench);
    Tune tune(session, profile, bench, progress, result, options.history);
    result.end = AutotuneEnd::Completed;
    const auto tuningBegan = Clock::now();
    for (std::size_t i = 0; i < settings.size(); ++i) {
        // Catches a Cancel() that came between two settings, before the next one sets up an
        // instrument or keys the radio.
        if (tune.Aborted()) break;
        if (!tune.Run(settings[i], i, settings.size())) break;
    }
    // Off, whatever ended the loop (the radio may be off already).
    const bool off = tune.SwitchOff();
    // The pauses are taken off, so this is the time spent working and not waiting.
    result.tuning = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - tuningBegan) - tune.CoolingDown();
    // Asked before Stopped(), which is true after an abort as well. If the switch-off failed too,
    // its warning is added to the message.
    if (tune.Aborted()) {
        result.end = AutotuneEnd::Aborted;
        result.message = std::string("stopped: nothing was written; the radio stays in tuning mode with the values "
                                     "reached") + (off ? "" : "; " + result.message);
        return finish();
    }
    // Fail() has already filled in the end and the message.
    if (tune.Stopped() || !off) return finish();

    if (!options.write) {
        result.message = "not written: the tuned values are for review; the radio stays in tuning mode";
        return finish();
    }
    Silent silent;
    const Block tuned = session.Image().Block();
    const JobResult write = WriteJob(session, tuned, silent, options.verify ? &result.verify : nullptr);
    // A failure at ReadBlock means that the write itself went through and the read-back after it
    // did not, so the block counts as written.
    result.written = write.completed || write.failedAt == Command::ReadBlock;
    if (!write.completed) {
        // A Cancel() before the block was written is an abort. One that comes during the read-back
        // is WriteFailed, because the radio has been changed by then.
        result.end = write.exchange.outcome == ExchangeOutcome::Cancelled && !result.written ? AutotuneEnd::Aborted
                                                                                             : AutotuneEnd::WriteFailed;
        result.radio = write;
        // A read-back that was acknowledged and still failed the job means the blocks differ, so
        // the message describes the difference and not the exchange.
        result.message = result.verify.ran && result.verify.readBack.Acknowledged()
                             ? "the radio holds another block than was written: " + result.verify.Describe()
                             : ExchangeWords(write.failedAt, write.exchange);
        return finish();
    }
    result.inTuningMode = false;
    result.message = options.verify ? "written and read back the same" : "written";
    return finish();
}

}  // namespace trelvik::autotune
