/*
 * Runs one tune of a radio from the command line and turns its result into an exit status, a
 * message and, with --json, one JSON object. RunAutotune parses the words into Options, then an
 * Autotune object goes through Run (profile, settings, radio link, instruments), Tune (the
 * ledger's record around the work) and TuneRecorded (the job on a worker thread, then the
 * reports). These steps share one JSON summary, which they fill as they go, and members such as
 * message_, context_ and keeper_, which later steps read. The order matters: the record is begun
 * before the radio is touched, and the reports are saved before Outcome words the result.
 */
#include "cli/AutotuneCommand.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "autotune/AutotuneJob.h"
#include "autotune/Report.h"
#include "autotune/TuneHistory.h"
#include "cli/CliRun.h"
#include "cli/DemoBench.h"
#include "cli/Interrupts.h"
#include "cli/RecordKeeping.h"
#include "instruments/Discovery.h"
#include "instruments/Instrument.h"
#include "instruments/Profile.h"
#include "jobs/JobRunner.h"
#include "jobs/Jobs.h"
#include "jobs/RadioSession.h"
#include "sim/SimLink.h"
#include "sim/SimRadio.h"
#include "storage/BackupStore.h"
#include "storage/Transcript.h"
#include "words/FrameTranscript.h"
#include "words/PortMessages.h"
#include "version/Version.h"

namespace trelvik::cli {
namespace {

using Json = nlohmann::ordered_json;
using autotune::AutotuneEnd;
using autotune::SettingEnd;
namespace fs = std::filesystem;

// Printed as it stands for --help, and carried in the "help" field when --json is given too. The
// option names here have to be kept in step with Parse and kValueOptions by hand, and the exit
// statuses with the constants that Outcome and Fail use.
constexpr const char* kAutotuneUsage =
    "Usage: trelvik-cli autotune [--port PATH | --demo]\n"
    "         (--power-meter RESOURCE [--counter RESOURCE] | --test-set RESOURCE)\n"
    "         [--profile FILE] [--only SETTING,...] [--loss DB] [--no-write] [--json]\n"
    "\n"
    "Aligns the radio's power settings and reference oscillator with the bench's\n"
    "instruments: reads the block (and backs it up), steps each setting on the air\n"
    "until the instrument reads the profile's target, and writes the tuned block\n"
    "back, reading it again to verify. A report (JSON and HTML) is kept beside the\n"
    "backups.\n"
    "\n"
    "  --power-meter RESOURCE  the power meter (VISA resource, e.g.\n"
    "                          TCPIP::192.168.1.20::5025::SOCKET)\n"
    "  --counter RESOURCE      the frequency counter (for the vctcxo setting)\n"
    "  --test-set RESOURCE     a radio test set that measures both\n"
    "  --power-meter-profile NAME, --counter-profile NAME, --test-set-profile NAME\n"
    "                          the instrument's profile (default: the generic one)\n"
    "  --loss DB               path loss between the radio and the instruments\n"
    "                          (attenuator, coupler); default 0\n"
    "  --profile FILE          the tuning profile (default: the shipped uhf-portable)\n"
    "  --only LIST             the settings to tune, e.g. F2-low,F2-high,vctcxo\n"
    "                          (default: F1-low ... F5-high and vctcxo)\n"
    "  --no-write              tune, then leave the radio's stored block as it was;\n"
    "                          the tuned block is saved for review (write it with\n"
    "                          'trelvik-cli write FILE')\n"
    "  --json                  print the report as one JSON object\n"
    "  --demo                  the simulated radio and the simulated bench\n"
    "  --serial SN, --station NAME, --operator NAME\n"
    "                          what the tune's record names (trelvik-cli --help);\n"
    "                          an instrument past its calibration due date (the\n"
    "                          bench file) is warned of, and refused in mode production\n"
    "\n"
    "Exit status: 0 every setting within tolerance, 20 a setting out of tolerance\n"
    "or short of its target, 21 instrument fault, 22 radio fault, 2 bad usage,\n"
    "3 no device, 6 the tuned block did not read back the same, 7 bad profile,\n"
    "8 no backup could be saved (nothing changed), or with --no-write the tuned\n"
    "block could be saved nowhere (the tuned values are lost), 9 radio in use;\n"
    "129, 130, 143 interrupted (the transmitter is switched off, nothing written).\n";

// The options that take a value, so the command is found among them.
const char* const kValueOptions[] = {"--port", "-o", "--power-meter", "--counter", "--test-set", "--profile", "--only",
                                     "--loss", "--power-meter-profile", "--counter-profile", "--test-set-profile",
                                     "--serial", "--station", "--operator"};

// Compares the whole word, so "--port=X" does not match here. Parse splits off the "=" part before
// it asks, and IsAutotuneCommand passes over such a word as a single option. Both depend on this
// one list to agree on which words are values.
bool TakesValue(const std::string& arg)
{
    for (const char* option : kValueOptions) {
        if (arg == option) return true;
    }
    return false;
}

// What Parse accepted. Options with a value stay as text in `values` under their full name, and an
// absent key means the option was not given. Autotune keeps a reference to this object, so it has
// to outlive the run.
struct Options {
    std::optional<std::string> port;
    bool demo = false;
    bool json = false;
    bool noWrite = false;
    bool trace = false;
    std::map<std::string, std::string> values;  // option -> value
};

// A reason to end before any tuning: the help text with kSuccess, or a complaint with kBadUsage.
struct Usage {
    int status = kSuccess;
    std::string text;
};

// Fills `options` word by word, then checks the options against each other once they are all
// known, so their order on the command line does not matter. Returns nullopt when the tune may go
// ahead. A --help ends the parse where it stands, so words after it are not looked at.
std::optional<Usage> Parse(const std::vector<std::string>& args, Options& options)
{
    const auto usage = [](const std::string& why) {
        return Usage{kBadUsage, "trelvik-cli: autotune: " + why + "\nTry 'trelvik-cli autotune --help'."};
    };
    bool commandSeen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        // Splits at the first "=": "--loss=3" becomes the option "--loss" with the inline value
        // "3", and a later "=" stays in the value. "--only=" gives an empty inline value, which is
        // refused below like an empty separate word.
        if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
            inlineValue = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        if (arg == "--help" || arg == "-h") return Usage{kSuccess, kAutotuneUsage};
        if (arg == "--json") options.json = true;
        else if (arg == "--demo") options.demo = true;
        else if (arg == "--no-write") options.noWrite = true;
        else if (arg == "--trace") options.trace = true;
        else if (TakesValue(arg)) {
            std::string value;
            if (inlineValue) {
                value = *inlineValue;
            } else {
                if (i + 1 == args.size()) return usage(arg + " needs a value");
                value = args[++i];
            }
            if (value.empty()) return usage(arg + " needs a value that is not empty");
            // Catches a forgotten value: in "--port --demo" the second word would otherwise be
            // taken as the port's path. --loss is let through so that "-3" gets the message about
            // the range from 0 to 100, which fits the mistake better.
            if (value.starts_with("-") && arg != "--loss") return usage(arg + " needs a value, not the option " + value);
            // A repeated option is refused instead of letting the last one win, so two different
            // resources or losses cannot be given without notice.
            if (options.values.contains(arg)) return usage(arg + " is given twice");
            // -o is in the list of options with a value so that its value is skipped when the
            // command word is looked for; this command has no use for it.
            if (arg == "-o") return usage("-o belongs to read");
            options.values[arg] = value;
        } else if (!arg.starts_with("-") && arg == "autotune" && !commandSeen) {
            // The command's own name is accepted once, wherever it stands among the options. A
            // second "autotune" falls through to the complaint about arguments.
            commandSeen = true;
        } else if (arg.starts_with("-")) {
            return usage("unknown option " + arg);
        } else {
            return usage("takes no arguments, but '" + arg + "' was given");
        }
    }
    if (options.values.contains("--port")) options.port = options.values["--port"];
    for (const char* name : {"--serial", "--station", "--operator"}) {
        if (options.values.contains(name)) {
            // The result is the complaint itself, or empty when the value will do, so a bad serial
            // number, station or operator ends the command before the radio or an instrument is
            // opened.
            if (const auto bad = CheckRecordValue(name, options.values[name])) return usage(*bad);
        }
    }
    if (options.demo && options.port) return usage("--demo and --port exclude each other");
    const bool testSet = options.values.contains("--test-set");
    if (testSet && (options.values.contains("--power-meter") || options.values.contains("--counter"))) {
        return usage("--test-set measures both: it excludes --power-meter and --counter");
    }
    if (options.demo && (testSet || options.values.contains("--power-meter") || options.values.contains("--counter"))) {
        return usage("--demo brings its own simulated instruments");
    }
    if (options.values.contains("--loss")) {
        const std::string& text = options.values["--loss"];
        char* end = nullptr;
        const double loss = std::strtod(text.c_str(), &end);
        // The whole text has to be a number: "dB" converts nothing, so `end` stays at the start,
        // and "3dB" leaves "dB" behind. The range is written as a negated "within" test so that
        // "nan", which strtod accepts and which fails both comparisons, is refused as well.
        if (end == text.c_str() || *end != '\0' || !(loss >= 0.0 && loss <= 100.0)) {
            return usage("--loss takes decibels from 0 to 100, not '" + text + "'");
        }
    }
    return std::nullopt;
}

// Parse has already checked the text and its range, so the conversion needs no error handling
// here. Without --loss the figure is 0 dB.
double LossOf(const Options& options)
{
    const auto it = options.values.find("--loss");
    return it == options.values.end() ? 0.0 : std::strtod(it->second.c_str(), nullptr);
}

// Since Parse refuses empty values, an empty string here means that the option was not given. The
// lookup uses find, because operator[] would need a map it may add to.
std::string Value(const Options& options, const std::string& key)
{
    const auto it = options.values.find(key);
    return it == options.values.end() ? std::string() : it->second;
}

// One line with no indentation, so a reader can take standard output line by line. Text that is
// not valid UTF-8, such as an odd byte in an instrument's answer or a path, is replaced instead of
// making dump throw and losing the whole summary.
std::string DumpLine(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

// The folders the shipped profiles come from: beside the program once
// installed, else the source tree the program was built from.
fs::path ShippedProfiles(const std::string& kind)
{
    // The instruments' folder comes straight from the profile environment; another kind, such as
    // "tuning", is looked for as its sibling under the same parent.
    const fs::path folder = instruments::ProgramFolder();
    const fs::path installed = kind == "instruments"
                                   ? instruments::HostProfileEnvironment(folder).shippedFolder
                                   : instruments::HostProfileEnvironment(folder).shippedFolder.parent_path() / kind;
    std::error_code error;
    // The overload with an error code reports a folder that is missing or cannot be read as false
    // instead of throwing, so the fallback below is reached.
    if (fs::is_directory(installed, error)) return installed;
    return fs::path(TRELVIK_SOURCE_PROFILES) / kind;
}

// Progress for a person on standard error.
// A job for a caller that waits for it: the runner's client that runs one
// function and passes the link's note on.
class WaitedJob final : public JobRunner::Client {
public:
    WaitedJob(std::function<void()> job, std::function<void(const std::string&)> note)
        : job_(std::move(job)), note_(std::move(note))
    {
    }
    // Notes arrive here from the runner, and empty ones are dropped so that they make no blank
    // line in the transcript or on standard error.
    void OnLinkNote(const std::string& note) override
    {
        if (!note.empty()) note_(note);
    }
    // The kind is ignored because the object holds a single function, whatever the runner was
    // asked to launch.
    void RunJob(JobKind /*kind*/) override { job_(); }
    void OnJobEnded() override {}

private:
    std::function<void()> job_;
    std::function<void(const std::string&)> note_;
};

// On a terminal: each setting with its target as it starts, its readings,
// how it ended, and the time left as the Auto-tune dialog estimates it
// (from the tune's start, reading and backing up the radio included).
class TerminalProgress final : public autotune::AutotuneProgress {
public:
    // A null `err` keeps the object silent, so the job can report its progress in the same way on
    // a terminal and off it. The profile is held by reference and has to outlive this object. The
    // clock for the time left starts here, not at the first setting.
    TerminalProgress(std::ostream* err, const autotune::TuningProfile& profile)
        : err_(err), profile_(profile), started_(std::chrono::steady_clock::now())
    {
    }
    void OnSettingStarted(const autotune::SettingId& id, std::size_t index, std::size_t count) override
    {
        count_ = count;
        if (err_) {
            *err_ << "[" << index + 1 << "/" << count << "] " << autotune::SettingName(id) << "  target "
                  << autotune::TargetWords(profile_, id) << "\n" << std::flush;
        }
    }
    void OnReading(const autotune::SettingId& id, int value, double reading) override
    {
        if (!err_) return;
        char line[96];
        // The reading is in hertz for the oscillator setting and in dBm for the power settings.
        // The watts come from 10^(dBm/10) milliwatts divided by 1000: 37 dBm gives about 5012 mW,
        // printed as 5.012 W.
        if (id.vctcxo) std::snprintf(line, sizeof line, "    pot %2d: %+8.1f Hz\n", value, reading);
        else std::snprintf(line, sizeof line, "    code %2d: %6.2f dBm (%.3f W)\n", value, reading,
                           std::pow(10.0, reading / 10.0) / 1000.0);
        *err_ << line << std::flush;
    }
    void OnSettingEnded(const autotune::SettingOutcome& outcome) override
    {
        if (!err_) return;
        *err_ << "    " << autotune::SettingEndName(outcome.end) << ": " << (outcome.id.vctcxo ? "pot " : "code ")
              << outcome.before << " -> " << outcome.after << (outcome.why.empty() ? "" : " (" + outcome.why + ")")
              << "\n";
        // Counted before the estimate is asked for, so the setting that has just ended is among
        // those done when the elapsed time is weighed against the total count.
        ++done_;
        const std::string left = autotune::TimeLeftWords(
            done_, count_,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_));
        if (!left.empty()) *err_ << "    " << left << "\n";
        *err_ << std::flush;
    }
    void OnNote(const std::string& words) override
    {
        if (err_) *err_ << "    " << words << "\n" << std::flush;
    }

private:
    std::ostream* err_;
    const autotune::TuningProfile& profile_;
    std::chrono::steady_clock::time_point started_;
    std::size_t done_ = 0;
    std::size_t count_ = 0;
};

// One run of the command. The object is made for a single Execute: its members collect state along
// the way and are not reset for a second run.
class Autotune {
public:
    Autotune(const Options& options, std::ostream& out, std::ostream& err, bool terminal)
        : options_(options), out_(out), err_(err), terminal_(terminal),
          transcript_(TranscriptDirectory(), options.trace ? stderr : nullptr), frameLog_(transcript_)
    {
        // The callback holds `this`, so the object has to stay where it was built. A transcript
        // that fails is told on standard error and does not by itself change the exit status.
        transcript_.OnFailure([this](const std::string& words) { err_ << "trelvik-cli: " << words << "\n"; });
    }

    // Run reports through its status, message_ and `summary`; the exit fields are added here, so
    // they are present for a refusal as well as for a finished tune. With --json, standard output
    // gets the object and the message still goes to standard error, prefixed with the program's
    // name when the run did not succeed.
    int Execute()
    {
        Json summary = {{"command", "autotune"}};
        const int status = Run(summary);
        summary["exit"] = status;
        summary["ok"] = status == kSuccess;
        TakeLastWords();
        if (options_.json) out_ << DumpLine(summary);
        if (!message_.empty()) err_ << (status == kSuccess ? "" : "trelvik-cli: ") << message_ << "\n";
        out_.flush();
        err_.flush();
        return status;
    }

private:
    // Prints nothing: it keeps the words for Execute to print and for CompleteRecord to store, and
    // hands the status back so that a caller can write `return Fail(...)`. A later call replaces
    // the earlier message.
    int Fail(Json& summary, int status, const std::string& message)
    {
        message_ = message;
        summary["error"] = message;
        return status;
    }

    // Returns null with `error` filled when the resource does not parse, the profile is unknown or
    // the instrument does not open, and leaves `error` alone on success. Run depends on that, as
    // it tests the text and not the pointer. The profiles must be loaded before the first call.
    std::unique_ptr<instruments::Instrument> OpenInstrument(const std::string& role, const std::string& resourceText,
                                                            const std::string& profileId, double lossDb,
                                                            std::string& error)
    {
        const instruments::ResourceParse parse = instruments::ParseResource(resourceText);
        if (!parse.ok) {
            error = role + " " + resourceText + ": " + parse.error;
            return nullptr;
        }
        const instruments::Profile* profile = profiles_.Find(profileId);
        if (profile == nullptr) {
            error = role + ": no instrument profile named '" + profileId + "'";
            return nullptr;
        }
        instruments::InstrumentOptions options;
        options.pathLossDb = lossDb;
        instruments::OpenedInstrument opened = instruments::Instrument::Open(parse.resource, *profile, options);
        if (!opened.instrument) error = role + " " + resourceText + ": " + opened.error;
        // The move has to be written out: a member of a local object is not moved on return by
        // itself, and a unique_ptr cannot be copied.
        return std::move(opened.instrument);
    }

    // Settles what can be refused cheaply first, then the radio's link, then the instruments, and
    // hands over to Tune. For a real radio this only prepares the session's settings; the port
    // itself is opened when the job is launched in TuneRecorded.
    int Run(Json& summary)
    {
        // The tuning profile, then the settings, before anything is opened.
        const fs::path profilePath = options_.values.contains("--profile")
                                         ? PathFromUtf8(Value(options_, "--profile"))
                                         : ShippedProfiles("tuning") / "uhf-portable.json";
        const autotune::TuningProfileLoad load = autotune::LoadTuningProfile(profilePath);
        if (!load.ok) return Fail(summary, kBadFile, "bad tuning profile: " + load.error);
        const autotune::TuningProfile& profile = load.profile;
        {
            // The profile's text is read a second time, as it stands in the file, to be kept in
            // the ledger's record. The limit is 1 << 20, or 1048576 bytes. If this read fails the
            // text is left empty and the tune goes on, since the loaded profile is what steers it.
            std::error_code ignored;
            profileText_ = ReadSmallFile(profilePath, 1 << 20, ignored).value_or("");
        }
        std::vector<autotune::SettingId> settings = autotune::AllSettings();
        if (options_.values.contains("--only")) {
            std::string error;
            const auto chosen = autotune::ParseSelection(Value(options_, "--only"), error);
            if (!chosen) return Fail(summary, kBadUsage, "--only: " + error);
            settings = *chosen;
        }
        // The chosen settings decide which instruments are needed: "--only vctcxo" leaves
        // needPower false, so no power meter is asked for or opened.
        const bool needPower = std::any_of(settings.begin(), settings.end(), [](const auto& s) { return !s.vctcxo; });
        const bool needFrequency = std::any_of(settings.begin(), settings.end(), [](const auto& s) { return s.vctcxo; });

        // The radio: the demo's in this program, or the port.
        std::unique_ptr<sim::SimRadio> demoRadio;
        // Declared after the simulated radio it is started with, so it is destroyed before that
        // radio. Both live until Tune has returned, which the session's link in the demo depends
        // on.
        std::unique_ptr<DemoBench> demoBench;
        RadioSession::Settings sessionSettings;
        context_.version = TRELVIK_VERSION;
        context_.demo = options_.demo;
        context_.started = IsoLocalTime(std::chrono::system_clock::now());
        if (options_.demo) {
            demoRadio = std::make_unique<sim::SimRadio>(sim::Transport::InProcess);
            if (!demoRadio->Start()) return Fail(summary, kInternalError, "the simulated radio could not start");
            std::string error;
            demoBench = StartDemoBench(demoRadio.get(), 0.0, error);
            if (!demoBench) return Fail(summary, kAutotuneInstrumentFault, error);
            // The session gets a way to make a link, not a link: each call builds a new SimLink on
            // the same in-process end of the simulated radio.
            sessionSettings.link = [port = demoRadio->InProcessEnd()] { return std::make_unique<sim::SimLink>(port); };
        } else {
            sessionSettings.port.fixedPath = options_.port.value_or("");
            sessionSettings.port.lockRadio = true;
        }

        // The instruments.
        profiles_ = instruments::LoadProfiles(
            instruments::ProfileFolders([&] {
                // The shipped folder is replaced by the result of ShippedProfiles, so a program
                // run from its build tree finds the source tree's profiles where nothing is
                // installed beside it.
                auto env = instruments::HostProfileEnvironment(instruments::ProgramFolder());
                env.shippedFolder = ShippedProfiles("instruments");
                return env;
            }()));
        // Shared by the opens below and checked once after them. The counter is opened only while
        // this is still empty, so the first failure's words are the ones reported.
        std::string error;
        const double loss = LossOf(options_);
        if (options_.demo) {
            // In the demo the resources, profiles and path losses all come from the simulated
            // bench; the figure from --loss is not used for them.
            const DemoInstrument meter = demoBench->Find("power-meter");
            const DemoInstrument counter = demoBench->Find("frequency-counter");
            if (needPower) {
                context_.powerResource = meter.resource;
                context_.powerProfile = meter.profile;
                power_ = OpenInstrument("power meter", meter.resource, meter.profile, meter.pathLossDb, error);
            }
            if (error.empty() && needFrequency) {
                context_.frequencyResource = counter.resource;
                context_.frequencyProfile = counter.profile;
                frequency_ = OpenInstrument("counter", counter.resource, counter.profile, counter.pathLossDb, error);
            }
        } else if (options_.values.contains("--test-set")) {
            const std::string id = options_.values.contains("--test-set-profile") ? Value(options_, "--test-set-profile")
                                                                                   : "generic-radio-test-set";
            const std::string resource = Value(options_, "--test-set");
            if (needPower) {
                // The report's context names the test set under each role it is needed for. A role
                // that is not needed keeps an empty resource, which CompleteRecord uses to leave
                // it out.
                context_.powerResource = resource;
                context_.powerProfile = id;
            }
            if (needFrequency) {
                context_.frequencyResource = resource;
                context_.frequencyProfile = id;
            }
            // Opened once and kept in power_ even when only the frequency is to be measured; the
            // bench below gives the same instrument to both roles instead of opening its resource
            // twice.
            power_ = OpenInstrument("test set", resource, id, loss, error);
        } else {
            // Both missing options are looked for before either instrument is opened, so a command
            // that cannot run leaves the meter untouched.
            if (needPower && !options_.values.contains("--power-meter")) {
                return Fail(summary, kBadUsage, "the power settings need --power-meter RESOURCE (or --test-set)");
            }
            if (needFrequency && !options_.values.contains("--counter")) {
                return Fail(summary, kBadUsage, "vctcxo needs --counter RESOURCE (or --test-set)");
            }
            if (needPower) {
                context_.powerResource = Value(options_, "--power-meter");
                context_.powerProfile = options_.values.contains("--power-meter-profile")
                                            ? Value(options_, "--power-meter-profile")
                                            : "generic-power-meter";
                power_ = OpenInstrument("power meter", context_.powerResource, context_.powerProfile, loss, error);
            }
            if (error.empty() && needFrequency) {
                context_.frequencyResource = Value(options_, "--counter");
                context_.frequencyProfile = options_.values.contains("--counter-profile")
                                                ? Value(options_, "--counter-profile")
                                                : "generic-frequency-counter";
                frequency_ = OpenInstrument("counter", context_.frequencyResource, context_.frequencyProfile, loss, error);
            }
        }
        if (!error.empty()) return Fail(summary, kAutotuneInstrumentFault, error);
        // The bench holds plain pointers; the instruments stay owned by power_ and frequency_. A
        // null pointer means that no chosen setting needs the role, and UsedRoles reads it that
        // way.
        autotune::AutotuneBench bench{needPower ? power_.get() : nullptr, nullptr};
        if (needFrequency) bench.frequency = options_.values.contains("--test-set") ? power_.get() : frequency_.get();

        return Tune(summary, profile, settings, bench, sessionSettings);
    }

    // Puts the ledger's record around the tune. A refusal over calibration comes before Begin, so
    // it starts no record. Once the record has begun, whatever status TuneRecorded returns, a
    // failure to open the radio included, goes through CompleteRecord.
    int Tune(Json& summary, const autotune::TuningProfile& profile, const std::vector<autotune::SettingId>& settings,
             const autotune::AutotuneBench& bench, RadioSession::Settings sessionSettings)
    {
        // The ledger's record, begun before the radio is touched.
        const auto optional = [&](const char* key) {
            // Keeps an option that was not given apart from one with a value, so the keeper can
            // tell that nothing was said.
            return options_.values.contains(key) ? std::optional<std::string>(Value(options_, key)) : std::nullopt;
        };
        // The keeper exists from here on. CompleteRecord, TuneRecorded and SaveReports use it
        // without a test because they are reached only through this method.
        keeper_.emplace(RecordOptions{optional("--serial"), optional("--station"), optional("--operator"), options_.demo},
                        err_);
        if (const auto refusal = keeper_->CheckCalibration(UsedRoles(bench), RecordKeeper::Today())) {
            return Fail(summary, refusal->status, refusal->words);
        }
        if (const auto refusal = keeper_->Begin(records::RecordKind::Autotune)) {
            return Fail(summary, refusal->status, refusal->words);
        }
        const int status = TuneRecorded(summary, profile, settings, bench, std::move(sessionSettings));
        CompleteRecord(summary, status);
        return status;
    }

    // The calibration check asks about the physical instruments in use, so a test set counts as
    // one role even when it measures both power and frequency.
    std::vector<BenchRole> UsedRoles(const autotune::AutotuneBench& bench) const
    {
        if (options_.values.contains("--test-set")) return {BenchRole::TestSet};
        std::vector<BenchRole> roles;
        if (bench.power != nullptr) roles.push_back(BenchRole::PowerMeter);
        if (bench.frequency != nullptr) roles.push_back(BenchRole::FrequencyCounter);
        return roles;
    }

    // Runs after the reports are written, because it takes the report's path from the summary and
    // the instruments' identities from tuned_. If the job never ran, tuned_ is still empty and so
    // are the identities.
    void CompleteRecord(Json& summary, int status)
    {
        records::Record& record = keeper_->Current();
        record.port = context_.port;
        const auto text = [&](const char* key) {
            // Asks with contains first, because operator[] on this JSON object would add a null
            // entry under the missing key, and that would show up in the printed summary.
            return summary.contains(key) && summary[key].is_string() ? summary[key].get<std::string>() : std::string();
        };
        if (record.reportFile.empty()) record.reportFile = text("report_json");
        // Skips an empty resource and a role already on the record. With a test set used for both
        // measurements, the first call below adds it and the second finds its role and returns.
        // With "--only vctcxo" the power resource is empty, so the second call adds the test set
        // with the identity from the frequency side.
        const auto addInstrument = [&](BenchRole role, const std::string& resource, const std::string& idn) {
            if (resource.empty()) return;
            for (const records::RecordInstrument& i : record.instruments) {
                if (i.role == BenchRoleKey(role)) return;
            }
            record.instruments.push_back({std::string(BenchRoleKey(role)), resource, idn,
                                          keeper_->Bench().CalibrationDue(role)});
        };
        const bool testSet = options_.values.contains("--test-set");
        addInstrument(testSet ? BenchRole::TestSet : BenchRole::PowerMeter, context_.powerResource, tuned_.powerIdn);
        addInstrument(testSet ? BenchRole::TestSet : BenchRole::FrequencyCounter, context_.frequencyResource,
                      tuned_.frequencyIdn);
        const bool interrupted = static_cast<bool>(Interrupted());
        // Success is tested first: an interruption that arrives after Outcome has reported success
        // does not turn a finished tune into an interrupted one. Otherwise an interruption
        // outranks the other verdicts.
        keeper_->Complete(status == kSuccess                   ? "ok"
                          : interrupted                        ? "interrupted"
                          : status == kAutotuneNotInTolerance ? "not-in-tolerance"
                                                               : "failed",
                          status, message_);
        keeper_->PutJson(summary);
        if (keeper_->Recording() && !options_.json) err_ << "Record: " << record.id << "\n";
    }

    // Runs the job and waits for it, then fills the record, writes the reports and words the
    // outcome. The job's function runs on the worker and writes to locals of this method through
    // references; this thread reads them after RunToEnd has returned.
    int TuneRecorded(Json& summary, const autotune::TuningProfile& profile, const std::vector<autotune::SettingId>& settings,
             const autotune::AutotuneBench& bench, RadioSession::Settings sessionSettings)
    {
        // Declared before the session built over it, so it is destroyed after the session.
        ParameterImage image;
        RadioSession session(image, std::move(sessionSettings));
        session.SetFrameObserver(&frameLog_);
        transcript_.Line("job", std::string("trelvik-cli autotune") + (options_.demo ? " --demo" : ""));

        const std::string risk = "The radio may still be transmitting or in tuning mode: switch it off.";
        // The words for a second interruption are made ready now, because that one ends the
        // program at once, without the normal path through Outcome. With --json they include a
        // complete JSON line, so standard output can still be parsed.
        if (options_.json) {
            Json last = {{"command", "autotune"}, {"ok", false}, {"interrupted", true},
                         {"error", "Ended at once by a second interruption. " + risk}};
            SetLastWords(DumpLine(last), risk);
        } else {
            SetLastWords("", risk);
        }
        const fs::path backups = BackupFolder();
        autotune::AutotuneOptions jobOptions;
        jobOptions.write = !options_.noWrite;
        jobOptions.verify = true;
        // The units tuned before on this profile: the tunes the ledger
        // recorded, or where there is no ledger (or it holds no tune of
        // this profile yet) the reports kept.
        const records::LedgerOpen ledger = records::OpenLedger(LedgerFileFor(options_.demo), records::LedgerAccess::Read);
        std::optional<autotune::LedgerHistory> recorded;
        std::optional<autotune::ReportFolderHistory> reported;
        // At most one of the two histories is in use in the end. A ledger that opens but holds no
        // tune of this profile is dropped again, so the kept reports are read instead. Both
        // optionals, and the ledger that the first refers to, live to the end of this method,
        // since the job's options keep a bare pointer.
        if (ledger.ledger) recorded.emplace(*ledger.ledger, profile);
        if (recorded && recorded->Tunes() == 0) recorded.reset();
        if (!recorded) reported.emplace(ReportFolder(), profile);
        jobOptions.history = recorded ? static_cast<const autotune::TuneHistory*>(&*recorded) : &*reported;
        // Empty until the job has an open link, then set as its first step. The backup function
        // below holds it by reference and is called later, from within the job, so it sees the
        // real path.
        std::string port;
        // Called by the job with the block read from the radio. False with `why` filled reports
        // that no backup exists, which ends as AutotuneEnd::BackupFailed and exit 8. The record
        // gets the block and is saved on both paths, so the values read are kept in it even when
        // the file could not be written.
        jobOptions.saveBackup = [&](const Block& block, std::string& name, std::string& why) {
            std::error_code error;
            const auto path = SaveBackup(backups, keeper_->FileName(), block, port, std::chrono::system_clock::now(), error);
            keeper_->Current().blockBefore = RecordHex(block);
            keeper_->Current().port = port;
            if (!path) {
                why = "cannot save it in " + Utf8FromPath(backups) + ": " + error.message();
                keeper_->Save();
                return false;
            }
            name = Utf8FromPath(*path);
            transcript_.Line("note", "backup " + name);
            // On the record before anything is changed on the radio.
            keeper_->Current().backupFile = name;
            keeper_->Save();
            if (terminal_) err_ << "Backup: " << name << "\n" << std::flush;
            return true;
        };
        TerminalProgress progress(terminal_ ? &err_ : nullptr, profile);
        autotune::AutotuneResult result;
        bool leftTuningMode = false;
        // The tune is a job on a runner's worker, as every command's job is;
        // this thread waits for its end.
        bool ran = false;
        JobRunner::Launch launch = JobRunner::Launch::NoLink;
        {
            WaitedJob tune(
                [&] {
                    // Tells a job that ran and failed from one that was never started because the
                    // radio could not be opened; in the second case `result` holds nothing to
                    // report.
                    ran = true;
                    port = session.Link().DevicePath();
                    result = autotune::AutotuneJob(session, profile, settings, bench, jobOptions, progress);
                    // A command line has no window to show the values reached:
                    // the radio goes back to its stored block.
                    if (result.inTuningMode) {
                        session.Resume();
                        // The flag is cleared only when the radio acknowledged the request.
                        // Otherwise it stays set, and after an interruption Outcome tells the user
                        // to switch the radio off and on.
                        leftTuningMode = LeaveTuningMode(session).Acknowledged();
                        if (leftTuningMode) result.inTuningMode = false;
                    }
                },
                [this](const std::string& note) {
                    transcript_.Line("note", note);
                    err_ << "trelvik-cli: " << note << "\n" << std::flush;
                });
            JobRunner runner(session, tune);
            // The handler refers to the runner, so it must be gone before the runner is. The guard
            // is declared after the runner and is therefore destroyed first, also when an
            // exception leaves this block.
            OnInterrupt([&runner] { runner.Stop(); });
            struct Withdraw {
                ~Withdraw() { OnInterrupt({}); }
            } withdraw;
            launch = runner.RunToEnd(JobKind::Autotune);
        }
        context_.port = port;
        if (launch == JobRunner::Launch::NoThread) {
            return Fail(summary, kInternalError, "internal error: the job's thread could not be made");
        }
        if (!ran) {
            // The function never ran, so the session's last failure to open gives the reason. A
            // radio held by another user gets its own status, as waiting may help there; other
            // reasons count as no device.
            const OpenFailure failure = session.LastOpenFailure();
            return Fail(summary, failure.reason == OpenFailure::Reason::InUse ? kInUse : kNoDevice,
                        NoDeviceMessage(failure));
        }
        transcript_.Line("job", "autotune: " + autotune::AutotuneEndName(result.end));

        // The ledger's record of the tune: the blocks, the profile, each
        // setting's target, readings, end and code.
        {
            records::Record& record = keeper_->Current();
            tuned_ = result;
            // Without a block read there is nothing to compare, and the fields stay as they are.
            // Otherwise blockAfter is the tuned block only if it was written; after --no-write or
            // a fault before the write, the record shows the old block on both sides.
            if (result.read) {
                record.blockBefore = RecordHex(result.before);
                record.blockAfter = RecordHex(result.written ? result.after : result.before);
            }
            record.tuningProfile = profileText_;
            record.tuneDetail = autotune::ReportJson(result, profile, context_);
            while (!record.tuneDetail.empty() && record.tuneDetail.back() == '\n') record.tuneDetail.pop_back();
        }

        // The record, then the words.
        const Json report = Json::parse(autotune::ReportJson(result, profile, context_));
        // The report's own fields become fields of the summary, so --json prints the report itself
        // and not text inside a string. Execute sets "exit" and "ok" afterwards, so its values
        // stand over fields of the same names.
        for (const auto& [key, value] : report.items()) summary[key] = value;
        // Comes before Outcome, which reads the review file's path and the reason for a lost block
        // that are set here.
        SaveReports(summary, result, profile);
        return Outcome(summary, result);
    }

    // Simulated tunes get a sibling folder, so their blocks do not lie among the backups of real
    // radios.
    fs::path BackupFolder() const
    {
        return options_.demo ? BackupDirectory().parent_path() / "demo-backups" : BackupDirectory();
    }

    // Where the reports are written, and also where the tune history is read from when the ledger
    // has none, so keeping the demo apart stops simulated results from steering a real tune.
    fs::path ReportFolder() const
    {
        return options_.demo ? ReportDirectory().parent_path() / "demo-reports" : ReportDirectory();
    }

    // Writes the report pair and, for a completed --no-write tune, the tuned block. A report that
    // cannot be saved is told on standard error and in the summary but leaves the exit status
    // alone; a block that can be saved nowhere changes it, through tunedLost_.
    void SaveReports(Json& summary, const autotune::AutotuneResult& result, const autotune::TuningProfile& profile)
    {
        // A tune that never reached the radio leaves no report.
        if (result.end == AutotuneEnd::NotStarted) return;
        const fs::path folder = ReportFolder();
        // One stem for the report's two files and the tuned block, so the files of one tune can be
        // matched by name.
        const std::string stem = "autotune-" + keeper_->FileName() + "_" + BackupStem(result.started);
        std::error_code error;
        std::string saved;
        const auto json = WriteNewFile(folder, stem, ".json", autotune::ReportJson(result, profile, context_), error);
        // The HTML is tried only when the JSON was saved. `error` therefore still holds the first
        // failure when the message below is made.
        const auto html = json ? WriteNewFile(folder, stem, ".html", autotune::ReportHtml(result, profile, context_), error)
                               : std::nullopt;
        if (json) summary["report_json"] = Utf8FromPath(*json);
        if (html) summary["report_html"] = Utf8FromPath(*html);
        if (!json || !html) {
            const std::string words = "Cannot save the report in " + Utf8FromPath(folder) + ": " + error.message();
            summary["report_error"] = words;
            err_ << "trelvik-cli: " << words << "\n";
        }
        // A tune kept for review: its block, ready for 'write', beside the
        // report, else beside the backups; kept nowhere, the exit says so.
        if (options_.noWrite && result.read && result.end == AutotuneEnd::Completed) {
            // Holds the tuned values in result.after, not those the radio keeps. It is written in
            // the program's block file format so that 'trelvik-cli write' can send it later.
            BlockFile file{result.after, IsoLocalTime(std::chrono::system_clock::now()), context_.port, TRELVIK_VERSION};
            const std::string text = FormatBlockFile(file);
            std::error_code besideReport;
            auto block = WriteNewFile(folder, stem, kBlockFileSuffix, text, besideReport);
            if (!block) {
                // A second error code, so that when both folders fail the message can give the
                // reason for each.
                std::error_code besideBackups;
                block = WriteNewFile(BackupFolder(), stem, kBlockFileSuffix, text, besideBackups);
                if (!block) {
                    // Text here is the sign that the block was lost; Outcome tests whether it is
                    // empty.
                    tunedLost_ = "it cannot be saved in " + Utf8FromPath(folder) + " (" + besideReport.message() +
                                 ") nor in " + Utf8FromPath(BackupFolder()) + " (" + besideBackups.message() + ")";
                }
            }
            if (block) {
                summary["tuned_block"] = Utf8FromPath(*block);
                reviewFile_ = Utf8FromPath(*block);
            }
        }
        if (html && !options_.json) err_ << "Report: " << Utf8FromPath(*html) << "\n";
    }

    // Chooses the exit status and the closing message. An interruption is looked at first and
    // decides the status whatever the job reported, then the ways a tune can end early, then a
    // lost block, and last the settings' tolerances.
    int Outcome(Json& summary, const autotune::AutotuneResult& result)
    {
        if (const Interruption interruption = Interrupted()) {
            summary["interrupted"] = interruption.name;
            return Fail(summary, interruption.status,
                        "Interrupted by " + interruption.name + ". " +
                            (result.transmitterOff ? "The radio's test transmitter is off. " :
                                                     "The radio did not confirm that its transmitter is off: it may "
                                                     "still be transmitting. Switch it off. ") +
                            (result.written ? "The tuned block was written." : "Nothing was written.") +
                            (result.inTuningMode ? " The radio did not confirm leaving tuning mode: switch it off and on."
                                                 : ""));
        }
        // Added to the messages for faults on the air. It is empty when the radio confirmed that
        // its transmitter is off; otherwise the user has to act, whatever else went wrong.
        const std::string off = result.transmitterOff ? "" : " The radio did not confirm that its transmitter is off: "
                                                              "it may still be transmitting. Switch it off.";
        // Each case but Completed returns, so the code after the switch deals with a tune that ran
        // to its end.
        switch (result.end) {
        case AutotuneEnd::NotStarted:
            return Fail(summary, kAutotuneInstrumentFault, "Auto-tune not started: " + result.message + ".");
        case AutotuneEnd::BackupFailed:
            return Fail(summary, kCannotSave, "Auto-tune stopped: " + result.message + ".");
        case AutotuneEnd::InstrumentFault:
            return Fail(summary, kAutotuneInstrumentFault,
                        "Instrument fault: " + result.message + ". Nothing was written." + off);
        case AutotuneEnd::RadioFault:
            return Fail(summary, kAutotuneRadioFault, "Radio fault: " + result.message + ". Nothing was written." + off);
        case AutotuneEnd::Aborted:
            return Fail(summary, kAutotuneRadioFault, "Auto-tune stopped: " + result.message + "." + off);
        case AutotuneEnd::WriteFailed:
            // If the check ran and the radio answered the read-back, the block came back
            // different, which is exit 6. If it did not run or got no answer, nothing is known
            // about the stored block and the radio is at fault, exit 22.
            return Fail(summary, result.verify.ran && result.verify.readBack.Acknowledged() ? int{kVerifyMismatch} : int{kAutotuneRadioFault},
                        "The tuned block was not stored: " + result.message + ".");
        case AutotuneEnd::Completed: break;
        }
        // Placed before the tolerance count: with --no-write the block is the result of the run,
        // so losing it is a failure even when every setting was within tolerance.
        if (!tunedLost_.empty()) {
            summary["tuned_block_lost"] = true;
            return Fail(summary, kCannotSave,
                        "The tuned block was kept nowhere: " + tunedLost_ +
                            ". Not written: the radio keeps its block; the tuned values are lost.");
        }
        std::string words;
        int failing = 0;
        for (const autotune::SettingOutcome& s : result.settings) {
            if (s.end != SettingEnd::InTolerance) {
                ++failing;
                words += "\n  " + autotune::SettingName(s.id) + ": " + autotune::SettingEndName(s.end) +
                         (s.why.empty() ? "" : ": " + s.why);
            }
        }
        // Starts with a space so that it can follow a sentence. The failure message puts it on a
        // line of its own and drops that space with substr(1).
        const std::string stored =
            options_.noWrite ? " Not written: the radio keeps its block" +
                                   (reviewFile_.empty() ? std::string(".") : "; the tuned block is in " + reviewFile_ + ".")
                             : " Written and read back the same.";
        if (failing > 0) {
            // With 2 of 3 settings failing, the words begin "2 of 3 settings not within
            // tolerance:", followed by one indented line for each of the two and then the line on
            // whether the block was written. Under --no-write this status still comes with a saved
            // block to look at.
            return Fail(summary, kAutotuneNotInTolerance,
                        std::to_string(failing) + " of " + std::to_string(result.settings.size()) +
                            " settings not within tolerance:" + words + "\n" + stored.substr(1));
        }
        // Set directly and not through Fail, which would put an "error" field into the summary of
        // a successful run.
        message_ = "All " + std::to_string(result.settings.size()) + " settings within tolerance." + stored;
        return kSuccess;
    }

    const Options& options_;
    std::ostream& out_;
    std::ostream& err_;
    bool terminal_;
    // Must stay declared before frameLog_, which is built on it: members are constructed in this
    // order and destroyed in reverse.
    Transcript transcript_;
    FrameTranscript frameLog_;
    instruments::ProfileSet profiles_;
    // The power meter, or the test set in both of its roles; frequency_ stays null when a test set
    // is used.
    std::unique_ptr<instruments::Instrument> power_;
    std::unique_ptr<instruments::Instrument> frequency_;
    autotune::ReportContext context_;
    std::string message_;
    // Where the tuned block of a --no-write run was saved; empty when it was not saved or the run
    // writes to the radio.
    std::string reviewFile_;
    std::string tunedLost_;  // --no-write: why the tuned block could be kept nowhere
    std::optional<RecordKeeper> keeper_;
    std::string profileText_;
    // The job's result, kept for CompleteRecord, which runs after TuneRecorded has returned.
    autotune::AutotuneResult tuned_;
};

}  // namespace

// Tells whether the command word is "autotune" without parsing the rest: the first word that is
// neither an option nor an option's value decides. In "--port autotune read" the word "autotune"
// is skipped as the port's value, "read" is found, and the answer is false. After a "--" the next
// word decides.
bool IsAutotuneCommand(const std::vector<std::string>& args)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") return i + 1 < args.size() && args[i + 1] == "autotune";
        if (TakesValue(args[i])) {
            ++i;
            continue;
        }
        if (!args[i].starts_with("-")) return args[i] == "autotune";
    }
    return false;
}

// Takes the command from words to exit status, with exceptions turned into kInternalError instead
// of leaving the function. Options is made outside the try block because the handler still needs
// to know whether JSON was asked for.
int RunAutotune(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progressOnTerminal)
{
    Options options;
    // Looked for ahead of the parse, because Parse stops at the first mistake: in "--bogus --json"
    // it would end before reaching --json, and the complaint would not come out as JSON.
    for (const std::string& arg : args) {
        if (arg == "--json") options.json = true;
    }
    try {
        if (const auto usage = Parse(args, options)) {
            if (options.json) {
                Json json = {{"command", "autotune"}, {"ok", usage->status == kSuccess}, {"exit", usage->status}};
                // Help goes into a field of its own. A complaint loses the leading "trelvik-cli: "
                // that Parse puts before each one, which suits a terminal but not a field;
                // standard error still gets the full text.
                if (usage->status == kSuccess) json["help"] = usage->text;
                else json["error"] = usage->text.substr(std::string("trelvik-cli: ").size());
                out << DumpLine(json);
            } else if (usage->status == kSuccess) {
                out << usage->text;
            }
            if (usage->status != kSuccess) err << usage->text << "\n";
            out.flush();
            return usage->status;
        }
        Autotune autotune(options, out, err, progressOnTerminal);
        return autotune.Execute();
    } catch (const std::exception& error) {
        err << "trelvik-cli: internal error: " << error.what() << "\n";
        // The summary is lost along with the object that was running, so a minimal one is printed;
        // a caller that asked for JSON still gets an object with the exit status.
        if (options.json) out << DumpLine({{"command", "autotune"}, {"ok", false}, {"exit", kInternalError}});
        return kInternalError;
    }
}

}  // namespace trelvik::cli
