/*
 * Runs the instruments, measure and scpi commands: it takes the arguments apart, finds or opens
 * bench instruments, and reports on two streams with an exit status. RunInstrumentCommand is the
 * way in; it returns nullopt for another command's line, otherwise it parses into one Options and
 * hands over to ListInstruments, Measure or RunScpi. ListInstruments asks what the searches find
 * through Ask, while Measure settles on a profile, then identifies, sets up and reads the
 * instrument, or passes it to LogReadings once set up. Failures travel as an Ending, whose status
 * an interruption overrides before it is reported.
 */
#include "cli/InstrumentCommands.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <variant>

#include "cli/DemoBench.h"
#include "cli/Interrupts.h"
#include "cli/ScpiConsole.h"
#include "instruments/Discovery.h"
#include "instruments/Instrument.h"
#include "instruments/Mdns.h"
#include "instruments/Profile.h"
#include "instruments/Resource.h"
#include "instruments/ReadingLog.h"
#include "instruments/Scpi.h"
#include "storage/FileAccess.h"
#include "instruments/Visa.h"

namespace trelvik::cli {

// The status numbers are typed out as text here and in the two helps below, while the code returns
// the named constants that StatusOf picks, so a renumbering has to reach these texts by hand.
const char* const kInstrumentUsage =
    "Bench instruments:\n"
    "  instruments [RESOURCE]...\n"
    "                        list the instruments this computer sees (VXI-11\n"
    "                        on the LAN, usbtmc devices, serial ports) and the\n"
    "                        RESOURCEs named, each with its *IDN? and profile\n"
    "  measure power|frequency --instrument RESOURCE\n"
    "                        one stable reading at the radio's antenna port:\n"
    "                        dBm and W after the path loss, or Hz\n"
    "  --profile NAME        measure: the instrument's profile (else the one\n"
    "                        whose pattern its *IDN? matches)\n"
    "  --loss DB             measure: the path loss to the instrument (0)\n"
    "  --carrier MHZ         measure: the carrier, 403 to 470 MHz, for the\n"
    "                        instrument's set-up (a sensor's correction)\n"
    "  --count N, --duration S, --interval MS, --csv FILE\n"
    "                        measure: stable readings over time, as CSV\n"
    "  scpi RESOURCE         an interactive SCPI console (--query TEXT for a\n"
    "                        script: its reply printed; trelvik-cli scpi --help)\n"
    "  --probe-serial        instruments: ask each serial port for *IDN? too;\n"
    "                        this writes to it, so the radio's own port is\n"
    "                        never asked\n"
    "  --timeout MS          instruments, measure: each exchange's time-out\n"
    "  --demo                instruments, measure: the simulated bench\n"
    "Instrument statuses: 11 unreachable, 12 silent, 13 instrument error,\n"
    "overload or no stable reading, 14 malformed answer, 15 profile error,\n"
    "16 no carrier.\n";

namespace {

// The 1000 ms quoted for --timeout is kDefaultListTimeout written out; nothing ties the two
// together, so they change as a pair.
constexpr const char* kInstrumentsHelp =
    "Usage: trelvik-cli instruments [RESOURCE]... [--probe-serial] [--timeout MS]\n"
    "                               [--demo] [--json]\n"
    "\n"
    "Lists the instruments this computer sees (VXI-11 on the LAN, usbtmc\n"
    "devices, serial ports, LXI services announced over mDNS, and what an\n"
    "installed VISA library finds) and the RESOURCEs named, each with its\n"
    "*IDN? and the profiles whose pattern matches it. A resource only a VISA\n"
    "opens (GPIB0::12::INSTR, TCPIP::host::hislip0::INSTR, or any resource\n"
    "followed by @VISA) goes through the VISA library; TRELVIK_VISA_LIBRARY\n"
    "names one that is not found by its usual name.\n"
    "\n"
    "  --probe-serial        ask each serial port for *IDN? too (this writes\n"
    "                        to it; the radio's own port is never asked)\n"
    "  --timeout MS          each exchange's time-out (1000)\n"
    "  --demo                the simulated bench\n"
    "  --json                print one JSON object on standard output\n"
    "\n"
    "A RESOURCE named that cannot be reached, does not answer or that no\n"
    "profile knows ends the command with its status: 11 unreachable, 12 silent,\n"
    "15 no profile matches.\n";

// The limits and defaults quoted here live elsewhere: Parse enforces 0 to 100 dB and 403 to 470
// MHz, and kDefaultInterval holds the 1000 ms. A change to one needs the other.
constexpr const char* kMeasureHelp =
    "Usage: trelvik-cli measure power|frequency --instrument RESOURCE [--profile NAME]\n"
    "                           [--loss DB] [--carrier MHZ] [--timeout MS] [--json]\n"
    "                           [--count N | --duration S] [--interval MS] [--csv FILE]\n"
    "   or: trelvik-cli measure power|frequency --demo [--json]\n"
    "\n"
    "One stable reading at the radio's antenna port: dBm and W after the path\n"
    "loss, or Hz. With --count, --duration or --csv, stable readings over time,\n"
    "logged as CSV with a header: time (UTC, ISO 8601, milliseconds), elapsed_s,\n"
    "power_dbm, power_w, power_status, frequency_hz, frequency_error_hz (with\n"
    "--carrier), frequency_status; a status is ok, or what came instead of a\n"
    "reading (no carrier, overload, ...), which is a row too.\n"
    "\n"
    "  --instrument RESOURCE the instrument (VISA resource name)\n"
    "  --profile NAME        its profile (else the one whose pattern its *IDN?\n"
    "                        matches)\n"
    "  --loss DB             the path loss to the instrument, 0 to 100 (0)\n"
    "  --carrier MHZ         the carrier the radio is keyed on, 403 to 470 MHz,\n"
    "                        for the instrument's set-up (a sensor's correction);\n"
    "                        needed by a profile whose set-up uses it\n"
    "  --timeout MS          each exchange's time-out instead of the profile's\n"
    "  --count N             log N readings\n"
    "  --duration S          log readings for S seconds\n"
    "  --interval MS         from the start of one reading to the next (1000);\n"
    "                        a reading that takes longer is followed at once\n"
    "  --csv FILE            the log's file (else standard output); each row\n"
    "                        is written whole as it is taken\n"
    "  --demo                the simulated bench, with a carrier keyed\n"
    "  --json                print one JSON object on standard output (one\n"
    "                        reading only)\n"
    "\n"
    "A log ends with 0 when it ran its course, whatever its rows say; an\n"
    "instrument gone silent or lost ends it with 12 or 11, an interruption with\n"
    "its status, the rows taken kept.\n"
    "\n"
    "Exit status: 0 a reading, 2 bad usage, 8 cannot write the log, 11 unreachable, 12 silent,\n"
    "13 instrument error, overload or no stable reading, 14 malformed answer,\n"
    "15 profile error, 16 no carrier; 129, 130, 143 interrupted.\n";

namespace in = trelvik::instruments;
using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;

// These two repeat the numbers of ExitStatus in cli/CliRun.h. Scripts read them from either group
// of commands, so both places must agree.
constexpr int kBadUsage = 2;
constexpr int kInternalError = 1;
constexpr milliseconds kDefaultListTimeout{1000};
constexpr milliseconds kDefaultScpiTimeout{2000};
// Keys the simulated bench when --carrier is absent. It lies within the range Parse accepts, and
// Measure also takes it as the carrier the reading is about.
constexpr double kDemoCarrierHz = 440.0e6;

// What the line asked for. The optionals keep "not given" apart from a default, which Parse needs
// to refuse repeated or misplaced options; the defaults are filled in later with value_or, since
// they differ between the commands.
struct Options {
    std::string command;
    std::vector<std::string> positional;
    std::optional<std::string> instrument;
    std::optional<std::string> profile;
    std::optional<double> lossDb;
    std::optional<double> carrierHz;
    std::optional<milliseconds> timeout;
    bool json = false;
    bool demo = false;
    bool probeSerial = false;
    // measure's log over time
    std::optional<long> count;
    std::optional<double> durationS;
    std::optional<milliseconds> interval;
    std::optional<std::string> csv;
    // scpi
    std::vector<std::string> queries;
    // --interval does not count as logging by itself: it spaces readings but asks for none, and
    // Parse refuses it without --count or --duration.
    bool Logging() const { return count || durationS || csv; }
};

// Also knows --port and -o, which no command here accepts, because CommandOf walks lines meant for
// the radio's commands too. Without them, the port name in "--port COM3 read" would be taken for
// the command.
bool TakesValue(const std::string& arg)
{
    return arg == "--port" || arg == "-o" || arg == "--instrument" || arg == "--profile" || arg == "--loss" ||
           arg == "--carrier" || arg == "--timeout" || arg == "--count" || arg == "--duration" || arg == "--interval" ||
           arg == "--csv" || arg == "--query";
}

// The command the arguments name, skipping options and their values.
std::optional<std::string> CommandOf(const std::vector<std::string>& args)
{
    // The first word that is neither an option nor an option's value is the command: in "--timeout
    // 500 measure power" the loop steps over 500 and returns "measure".
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Reached just when help or version stands ahead of the command: "--help measure" gives
        // nullopt, whereas "measure --help" has returned "measure" before getting here.
        if (arg == "--help" || arg == "-h" || arg == "--version") return std::nullopt;
        // After "--" the next word is the command even if it starts with a dash; a "--" at the end
        // of the line names none.
        if (arg == "--") return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
        if (TakesValue(arg)) {
            ++i;
        } else if (arg.empty() || arg == "-" || arg[0] != '-') {
            return arg;
        }
    }
    return std::nullopt;
}

// A number in the C locale, whatever the user's: "30", "12.5", "440.0125".
std::optional<double> Number(const std::string& text)
{
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so the end pointer must reach the
    // end of the text: "12.5dB" stops after 12.5 and is refused. It also accepts "nan", whose
    // comparisons are false and would slip through the callers' range tests, hence isfinite.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string DumpLine(const Json& object)
{
    // An indent of -1 keeps the object on one line. The replace handler matters because instrument
    // replies end up in the JSON: bytes that are not UTF-8 become the replacement character, where
    // the default handler would throw.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// How a command ended, before it is printed. Status 0 means that nothing has gone wrong so far,
// and the functions below test it to let the first failure stand.
struct Ending {
    int status = 0;
    std::string message;
};

// Parses the options of an instrument command; an Ending is a usage error.
std::optional<Ending> Parse(const std::vector<std::string>& args, Options& options)
{
    // Parsing stops at the first mistake and leaves options half filled. That is enough for
    // Printer, which reads just command, json and demo from it.
    const auto usage = [&](const std::string& why) {
        return Ending{kBadUsage, (options.command.empty() ? "" : options.command + ": ") + why};
    };
    bool optionsEnded = false;
    bool commandSeen = false;  // options.command is known before: a usage error names it
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // The empty test comes before arg[0] is looked at, and a lone "-" counts as a word. The
        // first word equal to the command is dropped and later ones are kept, so "measure power"
        // leaves "power" as the one positional.
        if (optionsEnded || arg.empty() || arg == "-" || arg[0] != '-') {
            if (!commandSeen && arg == options.command) commandSeen = true;
            else options.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> value;
        // Long options may carry their value after an equals sign: "--loss=20.5" becomes --loss
        // with the value 20.5. A flag written as "--json=1" is refused here, since its value would
        // otherwise be ignored without a word.
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            if (!TakesValue(arg)) return usage("unknown option " + args[i]);
        }
        if (arg == "--json") options.json = true;
        else if (arg == "--demo") options.demo = true;
        else if (arg == "--probe-serial") options.probeSerial = true;
        else if (arg == "--port" || arg == "-o" || arg == "--trace" || arg == "--verify" || arg == "--no-backup") {
            // Tested ahead of TakesValue, which knows --port and -o as well, so the user learns
            // where the option belongs instead of being asked for its value.
            return usage(arg + " belongs to the radio's commands");
        } else if (TakesValue(arg)) {
            if (!value) {
                // A value split off at the equals sign is used as it is; otherwise the next
                // argument is consumed, and advancing i keeps the loop from reading it again as a
                // positional.
                if (i + 1 == args.size()) return usage(arg + " needs a value");
                value = args[++i];
            }
            if (value->empty()) return usage(arg + " needs a value that is not empty");
            // Keeps a forgotten value from swallowing the next option: "--csv --json" would
            // otherwise log to a file named "--json". The rule also covers values given after an
            // equals sign.
            if (value->starts_with("-")) return usage(arg + " needs a value, not the option " + *value);
            if (arg == "--query") {
                // The one option that may be repeated; the queries keep the order of the line on
                // their way to RunScpi.
                options.queries.push_back(*value);
            } else if (arg == "--csv") {
                if (options.csv) return usage("--csv is given twice");
                options.csv = *value;
            } else if (arg == "--count") {
                const auto n = Number(*value);
                // Number accepts fractions and exponents, so 2.5 has to be refused here while 1e3
                // passes as 1000. The upper limit keeps the cast below in range even where long
                // has 32 bits.
                if (!n || *n != std::floor(*n) || *n < 1 || *n > 10000000) {
                    return usage("--count wants a number of readings from 1 to 10000000, not " + *value);
                }
                if (options.count) return usage("--count is given twice");
                options.count = static_cast<long>(*n);
            } else if (arg == "--duration") {
                const auto seconds = Number(*value);
                // 31 days are 2678400 seconds. Unlike --count, a fraction such as 0.5 is welcome.
                if (!seconds || *seconds <= 0.0 || *seconds > 31.0 * 86400.0) {
                    return usage("--duration wants seconds, more than 0 and at most 31 days, not " + *value);
                }
                if (options.durationS) return usage("--duration is given twice");
                options.durationS = *seconds;
            } else if (arg == "--interval") {
                const auto ms = Number(*value);
                // 0 is allowed and means no pause: LogReadings then starts a reading as soon as
                // the one before is done.
                if (!ms || *ms != std::floor(*ms) || *ms < 0 || *ms > 86400000) {
                    return usage("--interval wants milliseconds from 0 to 86400000, not " + *value);
                }
                if (options.interval) return usage("--interval is given twice");
                options.interval = milliseconds(static_cast<long>(*ms));
            } else if (arg == "--instrument" || arg == "--profile") {
                // Both options are plain text with the same rule, so a reference to the right
                // field lets one branch serve the two.
                auto& slot = arg == "--instrument" ? options.instrument : options.profile;
                if (slot) return usage(arg + " is given twice");
                slot = *value;
            } else if (arg == "--loss") {
                const auto db = Number(*value);
                if (!db || *db < 0.0 || *db > 100.0) return usage("--loss wants dB from 0 to 100, not " + *value);
                if (options.lossDb) return usage("--loss is given twice");
                options.lossDb = db;
            } else if (arg == "--carrier") {
                const auto mhz = Number(*value);
                if (!mhz || *mhz < 403.0 || *mhz > 470.0) {
                    return usage("--carrier wants the radio's carrier in MHz, 403 to 470, not " + *value);
                }
                if (options.carrierHz) return usage("--carrier is given twice");
                // Held in hertz from here on, the unit the bench, the set-up and the frequency
                // error work in: 440.0125 becomes 440012500.
                options.carrierHz = *mhz * 1e6;
            } else {
                // --timeout is what remains of TakesValue's names at this point. A new option
                // added to TakesValue needs its own branch above, or its value is judged and
                // stored as a time-out.
                const auto ms = Number(*value);
                if (!ms || *ms != std::floor(*ms) || *ms < 50 || *ms > 600000) {
                    return usage("--timeout wants milliseconds from 50 to 600000, not " + *value);
                }
                if (options.timeout) return usage("--timeout is given twice");
                options.timeout = milliseconds(static_cast<long>(*ms));
            }
        } else {
            return usage("unknown option " + arg);
        }
    }
    // Rules that span several options wait until the whole line is read, so the order in which
    // they were typed makes no difference.
    const bool logOptions = options.Logging() || options.interval;
    if (options.command != "measure" && logOptions) {
        return usage("--count, --duration, --interval and --csv belong to measure");
    }
    if (options.command != "scpi" && !options.queries.empty()) return usage("--query belongs to scpi");
    if (options.command == "scpi") {
        if (options.positional.size() != 1) return usage("name one RESOURCE to talk to");
        if (options.lossDb || options.carrierHz || options.profile || options.instrument) {
            return usage("--instrument, --profile, --loss and --carrier belong to measure");
        }
        if (options.probeSerial) return usage("--probe-serial belongs to instruments");
        if (options.demo) return usage("--demo belongs to instruments and measure");
        if (options.json && options.queries.empty()) return usage("--json goes with --query");
    } else if (options.command == "instruments") {
        if (options.instrument || options.profile || options.lossDb || options.carrierHz) {
            return usage("--instrument, --profile, --loss and --carrier belong to measure");
        }
        if (options.demo && !options.positional.empty()) return usage("--demo lists the simulated bench alone");
    } else {
        // What is left is measure, as RunInstrumentCommand lets in three commands. The size is
        // tested first because front() on an empty vector is undefined.
        if (options.positional.size() != 1 ||
            (options.positional.front() != "power" && options.positional.front() != "frequency")) {
            return usage("say what to measure: power or frequency");
        }
        if (options.probeSerial) return usage("--probe-serial belongs to instruments");
        if (options.demo && options.instrument) return usage("--demo and --instrument exclude each other");
        if (!options.demo && !options.instrument) return usage("--instrument RESOURCE is needed (or --demo)");
        if (options.count && options.durationS) return usage("--count and --duration exclude each other");
        // A --csv alone logs a single reading, so there would be nothing for an interval to space
        // out.
        if (options.interval && !options.count && !options.durationS) {
            return usage("--interval goes with --count or --duration");
        }
        if (options.json && options.Logging()) return usage("the log is CSV: --json goes with one reading");
    }
    return std::nullopt;
}

// The one place where an instrument's outcome becomes an exit status; the probe, the single
// reading and the log go through it, as does InstrumentStatus for callers elsewhere.
int StatusOf(const in::InstrumentOutcome& outcome)
{
    return std::visit(
        [](const auto& o) -> int {
            using T = std::decay_t<decltype(o)>;
            // The type is chosen at compile time. A new alternative in InstrumentOutcome would
            // compile without a word and fall into the last branch as kInstrumentFault, so it has
            // to be considered here.
            if constexpr (std::is_same_v<T, in::Value>) return 0;
            else if constexpr (std::is_same_v<T, in::NoAnswer>) return kInstrumentSilent;
            else if constexpr (std::is_same_v<T, in::Malformed>) return kInstrumentMalformed;
            else if constexpr (std::is_same_v<T, in::LinkLost>) return kInstrumentUnreachable;
            else if constexpr (std::is_same_v<T, in::Refused>) return kProfileError;
            else if constexpr (std::is_same_v<T, in::NoCarrier>) return kNoCarrier;
            else return kInstrumentFault;  // the instrument's error, overload, unsettled
        },
        outcome);
}

// Hands back the folders along with the profiles, because the messages about an unknown instrument
// tell the user where to add a profile.
in::ProfileSet LoadHostProfiles(std::vector<std::filesystem::path>& folders)
{
    folders = in::ProfileFolders(in::HostProfileEnvironment(in::ProgramFolder()));
    return in::LoadProfiles(folders);
}

// Joins the folders for a message, as in "/a, /b". The separator is put before an entry once the
// list has something in it, so none trails.
std::string FolderList(const std::vector<std::filesystem::path>& folders)
{
    std::string list;
    for (const auto& folder : folders) list += (list.empty() ? "" : ", ") + folder.string();
    return list.empty() ? "no profile folder" : list;
}

// What *IDN? says at a resource, and which profiles know it.
struct Probe {
    // Read this before status: a resource that was merely listed keeps status 0 too, and without
    // this flag it would look like one that answered.
    bool asked = false;
    std::string idn;
    std::vector<std::string> profiles;
    int status = 0;
    std::string error;
};

// Opens the resource, sends one *IDN? and matches the reply against the profiles. Failure to open
// gives kInstrumentUnreachable, failure to answer properly gives StatusOf's number; in both cases
// idn and profiles stay empty and error says why.
Probe Ask(const in::Resource& resource, const in::ProfileSet& profiles, milliseconds timeout)
{
    Probe probe;
    probe.asked = true;
    // Default line settings, since no profile is known yet at this point. A serial instrument set
    // to another speed can stay silent here, which is why Measure adds a hint about --profile.
    in::OpenResult opened = in::OpenTransport(resource, in::SerialSettings{}, timeout);
    if (!opened.transport) {
        probe.status = kInstrumentUnreachable;
        probe.error = opened.error;
        return probe;
    }
    in::ScpiPort port(*opened.transport);
    const in::InstrumentOutcome outcome = port.Identify(timeout, probe.idn);
    if (!std::holds_alternative<in::Value>(outcome)) {
        probe.status = StatusOf(outcome);
        probe.error = in::Describe(outcome);
        // A failed probe carries no identity, so whatever Identify left in the string is dropped.
        probe.idn.clear();
        return probe;
    }
    // An instrument may match several profiles. Their ids are kept in the order Matching gives,
    // and Measure later goes through them in that order.
    for (const in::Profile* profile : profiles.Matching(probe.idn)) probe.profiles.push_back(profile->id);
    return probe;
}

// One line of the listing: where it was found, what was found and what it said. The source text is
// printed in the JSON and is also the key section() filters on, so a new source needs the same
// spelling in both.
struct Listed {
    std::string source;  // lan, usbtmc, serial, named, demo
    in::FoundResource found;
    Probe probe;
};

// Reports failures for the commands in one form. It holds references, so the options and the
// streams must outlive it.
class Printer {
public:
    Printer(const Options& options, std::ostream& out, std::ostream& err) : options_(options), out_(out), err_(err) {}

    // Prints the failure and returns its status, so callers can end with "return
    // printer.Fail(...)". The json argument carries what was known by then, such as the instrument
    // and its profile.
    int Fail(Ending ending, Json json = Json::object())
    {
        // The last words set by RunInstrumentCommand are themselves a JSON object, and --json
        // promises one; they are taken back before this one is printed.
        TakeLastWords();
        // Interrupted, the status says so, whatever else went wrong meanwhile.
        if (const Interruption interruption = Interrupted(); interruption && ending.status != interruption.status) {
            ending = {interruption.status, "Interrupted by " + interruption.name + ". " + ending.message};
        }
        if (options_.json) {
            Json object = {{"command", options_.command}, {"ok", false}, {"exit", ending.status}};
            if (options_.demo) object["demo"] = true;
            // Merged after the fixed fields and before the error, so ordered_json prints the
            // context between them.
            object.update(json);
            object["error"] = ending.message;
            out_ << DumpLine(object);
        }
        // The message goes to the error stream with --json too; standard output then holds just
        // the object.
        err_ << "trelvik-cli: " << ending.message << "\n";
        if (ending.status == kBadUsage) err_ << "Try 'trelvik-cli --help'.\n";
        out_.flush();
        err_.flush();
        return ending.status;
    }

private:
    const Options& options_;
    std::ostream& out_;
    std::ostream& err_;
};

// Gives an interruption precedence over whatever the command has met, including success: a status
// of 0 becomes the interruption's. Callers run it before they test ending.status.
void CheckInterrupted(Ending& ending)
{
    if (const Interruption interruption = Interrupted(); interruption && ending.status != interruption.status) {
        ending = {interruption.status,
                  "Interrupted by " + interruption.name + "." + (ending.message.empty() ? "" : " " + ending.message)};
    }
}

// The searches beside the tool's own: the LXI services announced over mDNS,
// and what an installed VISA's viFindRsrc finds, opened through that VISA
// (its serial ports only with --probe-serial, as the tool's own).
template <typename Search, typename ProbeAll>
void ListVisaAndMdns(milliseconds timeout, bool probeSerial, const Search& search, Json& searches,
                     const ProbeAll& probeAll)
{
    const in::Discovery mdns = in::DiscoverMdns(timeout);
    search("mdns", mdns);
    probeAll("mdns", mdns, true);
    in::Discovery visa = in::FindVisaResources();
    search("visa", visa);
    const auto library = in::HostVisa();
    // Added after search("visa", ...) because search assigns the whole entry and would wipe the
    // library's path.
    searches["visa"]["library"] = library ? library->Path() : "none installed";
    // Listed as the VISA opens them: "@VISA" is what to type to use them so.
    in::Discovery serial;
    // Split so that the VISA's serial ports follow --probe-serial while its other resources are
    // asked regardless. "ASRL1::INSTR" becomes "ASRL1::INSTR@VISA" and goes to serial;
    // "GPIB0::12::INSTR@VISA" goes to others.
    in::Discovery others;
    for (in::FoundResource found : visa.found) {
        found.resource += "@VISA";
        (found.resource.rfind("ASRL", 0) == 0 ? serial : others).found.push_back(std::move(found));
    }
    probeAll("visa", others, true);
    probeAll("visa", serial, probeSerial);
}

// Runs the searches one after another, collecting into listed and searches, and prints when they
// are finished. The same two collections feed the JSON and the text, so both forms tell the same
// story.
int ListInstruments(const Options& options, std::ostream& out, std::ostream& err)
{
    Printer printer(options, out, err);
    // One value serves the network searches and the *IDN? exchange with each resource.
    const milliseconds timeout = options.timeout.value_or(kDefaultListTimeout);
    std::vector<in::Resource> named;
    // The names are checked before anything is sent, so a mistyped one ends the command without a
    // scan of the network.
    for (const std::string& text : options.positional) {
        const in::ResourceParse parse = in::ParseResource(text);
        if (!parse.ok) return printer.Fail({kBadUsage, "instruments: " + text + ": " + parse.error});
        named.push_back(parse.resource);
    }
    std::vector<std::filesystem::path> folders;
    const in::ProfileSet profiles = LoadHostProfiles(folders);

    std::vector<Listed> listed;
    Json searches = Json::object();
    std::string demoError;
    // Declared out here so that the simulated bench goes on serving until the function returns;
    // inside the branch below it would end with the branch.
    std::unique_ptr<DemoBench> demo;
    // Lists every resource of a search and asks those it may. With probe false, or for the radio's
    // own port, the entry is still listed, with asked left false.
    const auto probeAll = [&](const std::string& source, const in::Discovery& discovery, bool probe) {
        for (const in::FoundResource& found : discovery.found) {
            Listed entry{source, found, {}};
            if (probe && !found.isRadioBridge) {
                const in::ResourceParse parse = in::ParseResource(found.resource);
                if (parse.ok) entry.probe = Ask(parse.resource, profiles, timeout);
            }
            listed.push_back(std::move(entry));
            // An interruption keeps what has been listed and skips the rest of this search;
            // CheckInterrupted later turns the status into the interruption's.
            if (Interrupted()) return;
        }
    };
    // Replaces the entry for that name, so extra fields such as "probed" and "library" must be set
    // after this has run.
    const auto search = [&](const char* name, const in::Discovery& discovery) {
        Json json = {{"available", discovery.available}};
        if (!discovery.note.empty()) json["note"] = discovery.note;
        searches[name] = json;
    };
    // The demo lists the simulated bench alone and touches no real port or network search, which
    // is why searches stays empty and is left out of the JSON.
    if (options.demo) {
        demo = StartDemoBench(nullptr, kDemoCarrierHz, demoError);
        if (!demo) return printer.Fail({kInstrumentUnreachable, demoError});
        in::Discovery bench;
        for (const DemoInstrument& instrument : demo->Instruments()) {
            bench.found.push_back({instrument.resource,
                                   "simulated " + instrument.role + ", path loss " +
                                       in::FormatNumber(instrument.pathLossDb, 3, false) + " dB",
                                   false});
        }
        probeAll("demo", bench, true);
    } else {
        const in::Discovery lan = in::DiscoverLan(timeout);
        search("lan", lan);
        probeAll("lan", lan, true);
        const in::Discovery usb = in::ListUsbtmc("/sys");
        search("usbtmc", usb);
        probeAll("usbtmc", usb, true);
        const in::Discovery serial = in::ListSerialPorts("/sys");
        search("serial", serial);
        // Tells a reader of the JSON whether silent serial ports were asked at all.
        searches["serial"]["probed"] = options.probeSerial;
        probeAll("serial", serial, options.probeSerial);
        ListVisaAndMdns(timeout, options.probeSerial, search, searches, probeAll);
        in::Discovery given;
        // Uses the parsed resource's own text rather than what the user typed; probeAll parses it
        // again.
        for (const in::Resource& resource : named) given.found.push_back({resource.text, "", false});
        probeAll("named", given, true);
    }

    // A named instrument that does not answer, or that no profile knows,
    // fails the command, so a script can ask whether one is there and usable.
    Ending ending;
    // The first named failure decides the status, and later ones still appear in the listing. What
    // the searches found on their own cannot fail the command, since a LAN may hold devices that
    // have nothing to do with this bench.
    for (const Listed& entry : listed) {
        if (entry.source != "named" || ending.status != 0) continue;
        if (entry.probe.status != 0) {
            ending = {entry.probe.status, entry.found.resource + ": " + entry.probe.error};
        } else if (entry.probe.profiles.empty()) {
            ending = {kProfileError, entry.found.resource + ": no profile knows the instrument \"" + entry.probe.idn +
                                         "\"; add one to " + FolderList(folders)};
        }
    }
    // Needed before either form of output, as both print ending's status and message.
    CheckInterrupted(ending);
    TakeLastWords();

    if (options.json) {
        Json list = Json::array();
        for (const Listed& entry : listed) {
            Json item = {{"source", entry.source}, {"resource", entry.found.resource}};
            if (!entry.found.detail.empty()) item["detail"] = entry.found.detail;
            if (entry.found.isRadioBridge) item["radio_port"] = true;
            // Three cases: not asked, answered (idn and profiles) and asked in vain (exit and
            // error). A script should read asked first.
            item["asked"] = entry.probe.asked;
            if (entry.probe.asked && entry.probe.status == 0) {
                item["idn"] = entry.probe.idn;
                item["profiles"] = entry.probe.profiles;
            } else if (entry.probe.asked) {
                item["exit"] = entry.probe.status;
                item["error"] = entry.probe.error;
            }
            list.push_back(std::move(item));
        }
        Json json = {{"command", "instruments"}, {"ok", ending.status == 0}, {"exit", ending.status}};
        if (options.demo) json["demo"] = true;
        if (!options.demo) json["searches"] = searches;
        json["instruments"] = std::move(list);
        if (!profiles.errors.empty()) json["profile_errors"] = profiles.errors;
        if (ending.status != 0) json["error"] = ending.message;
        out << DumpLine(json);
    } else {
        // Prints one source's entries under a title, or "none". It goes through the whole list for
        // each title, so the sections come in a fixed order whatever the order of the searches.
        const auto section = [&](const std::string& source, const std::string& title) {
            out << title << "\n";
            bool any = false;
            for (const Listed& entry : listed) {
                if (entry.source != source) continue;
                any = true;
                out << "  " << entry.found.resource;
                if (!entry.found.detail.empty()) out << "  " << entry.found.detail;
                if (entry.found.isRadioBridge) out << "  (the radio's port: not asked)";
                out << "\n";
                // An entry that was not asked has neither a reply nor an error, so its line ends
                // with the resource.
                if (!entry.probe.asked) continue;
                if (entry.probe.status != 0) {
                    out << "    " << entry.probe.error << "\n";
                    continue;
                }
                out << "    *IDN? " << entry.probe.idn << "\n";
                std::string names;
                for (const std::string& id : entry.probe.profiles) names += (names.empty() ? "" : ", ") + id;
                out << "    profile: " << (names.empty() ? "none matches (add one: trelvik-cli(1))" : names) << "\n";
            }
            if (!any) out << "  none\n";
        };
        // contains() is tested first because a search writes its note just when it has one.
        const auto note = [&](const char* name) {
            if (searches.contains(name) && searches[name].contains("note")) {
                out << "  (" << searches[name]["note"].get<std::string>() << ")\n";
            }
        };
        if (options.demo) {
            section("demo", "The simulated bench:");
        } else {
            section("lan", "LAN (VXI-11 broadcast):");
            note("lan");
            section("usbtmc", "USB (usbtmc):");
            note("usbtmc");
            section("serial", options.probeSerial ? "Serial ports:"
                                                  : "Serial ports (not asked; --probe-serial writes *IDN? to them):");
            note("serial");
            section("mdns", "LAN (mDNS: LXI services announced):");
            note("mdns");
            section("visa", "VISA (" + searches["visa"]["library"].get<std::string>() + "):");
            note("visa");
            if (!named.empty()) section("named", "Named:");
        }
        // The listing is flushed before the complaints go to the error stream, so on a terminal
        // they appear below it.
        out.flush();
        for (const std::string& error : profiles.errors) err << "trelvik-cli: profile not used: " << error << "\n";
        if (ending.status != 0) err << "trelvik-cli: " << ending.message << "\n";
    }
    out.flush();
    err.flush();
    return ending.status;
}

// The same number as ExitStatus's kCannotSave in cli/CliRun.h, used here for the log's file and
// for standard output.
constexpr int kCannotSave = 8;  // the radio commands' "cannot save a file"
constexpr milliseconds kDefaultInterval{1000};

// Stable readings over time, each a CSV row (instruments/ReadingLog.h) on
// standard output or in --csv's file, which holds whole rows only at any
// moment: the header when it is made, then each row written whole as it is
// taken. A reading that is "no carrier", "overload" or any other outcome
// is a row with its status; an instrument gone silent or lost ends the log
// with its status after its row. An interruption stops the reading under
// way at once (it is no row) and ends the log with the rows taken.
int LogReadings(const Options& options, in::Instrument& instrument, in::MeasurementKind kind,
                std::optional<double> carrierHz, Printer& printer, std::ostream& out, std::ostream& err,
                const std::string& measuredBy)
{
    const bool power = kind == in::MeasurementKind::RfPower;
    std::unique_ptr<LogDestination> file;
    const std::string header = in::CsvHeader();
    if (options.csv) {
        // The header is handed over at opening, so a path that cannot be written ends the command
        // before the first reading is taken.
        std::error_code error;
        file = LogDestination::Open(*options.csv, header, error);
        if (!file) return printer.Fail({kCannotSave, "cannot write " + *options.csv + ": " + error.message()});
    } else {
        out << header;
        out.flush();
    }
    // An interruption ends the wait for the next reading, and the reading
    // under way, at once.
    std::mutex mutex;
    // Shared between the loop and the interruption's handler, and guarded by mutex.
    std::condition_variable wake;
    bool stop = false;
    OnInterrupt([&] {
        {
            // Set under the mutex so that it cannot fall between the loop's test of stop and its
            // going to sleep; the wake-up would then be missed and the wait would run its full
            // length. The lock is released before Cancel and the notification.
            std::lock_guard lock(mutex);
            stop = true;
        }
        instrument.Cancel();
        wake.notify_all();
    });
    // Declared after mutex, wake and stop and therefore destroyed before them. On each way out,
    // the handler that refers to these locals is replaced by an empty one while they still exist.
    struct Unhook {
        ~Unhook() { OnInterrupt([] {}); }
    } unhook;

    const milliseconds interval = options.interval.value_or(kDefaultInterval);
    const auto start = in::Clock::now();
    const auto wallStart = std::chrono::system_clock::now();
    // Without --duration the deadline is the clock's largest value, so the time test in the loop
    // cannot end the log and count does.
    const in::Clock::time_point until =
        options.durationS ? start + std::chrono::duration_cast<in::Clock::duration>(
                                        std::chrono::duration<double>(*options.durationS))
                          : in::Clock::time_point::max();
    // With --duration the count is out of the way at the largest long. With neither option, --csv
    // alone brought us here and asks for a single reading.
    const long count = options.count.value_or(options.durationS ? std::numeric_limits<long>::max() : 1);
    const auto changed = start;  // the set-up just sent: the first reading waits the settle time
    long rows = 0;
    Ending ending;
    // The earliest start of the next reading. With an interval of 1000 ms, a first reading that
    // ends at 0.8 s puts the second at 1.8 s. A later one begun at 1.8 s that takes 0.3 s is
    // followed at 2.8 s; if it takes 1.4 s, the next starts at once, at 3.2 s.
    auto next = start;
    while (rows < count) {
        {
            std::unique_lock lock(mutex);
            // The predicate covers an interruption that came before the wait began as well as a
            // spurious wake-up. When next has already passed, this returns at once.
            wake.wait_until(lock, next, [&] { return stop; });
            if (stop) break;
        }
        // Tested before a reading starts and not during one, so the last reading may end after the
        // deadline and still gets its row.
        if (in::Clock::now() >= until) break;
        const auto began = in::Clock::now();
        const in::InstrumentOutcome outcome = instrument.Measure(kind, changed);
        // A cancelled reading has an outcome of its own, which must not be logged as if the
        // instrument had caused it.
        if (Interrupted()) break;
        in::LoggedReading reading;
        // The wall time is the start's plus the time elapsed on in::Clock, so both columns of a
        // row are measured on the same clock.
        reading.time = wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                       in::Clock::now() - start);
        reading.elapsedSeconds = std::chrono::duration<double>(in::Clock::now() - start).count();
        in::LoggedMeasurement& measured = power ? reading.power : reading.frequency;
        measured.status = in::StatusWords(outcome);
        if (const auto* value = std::get_if<in::Value>(&outcome)) {
            measured.value = value->number;
            // The error is the reading minus the carrier: 440000120 Hz on a carrier of 440000000
            // gives +120. Without a carrier, or for power, the field stays unset.
            if (!power && carrierHz) reading.frequencyErrorHz = value->number - *carrierHz;
        }
        const std::string row = in::CsvRow(reading);
        if (file) {
            std::error_code error;
            // A full disk or a lost drive ends the log. The row is not counted, as rows is raised
            // further down, so the closing message gives the rows that were written.
            if (!file->Append(row, error)) {
                ending = {kCannotSave, "cannot write " + *options.csv + ": " + error.message()};
                break;
            }
        } else {
            out << row;
            out.flush();
            // The stream reports a failed write after the flush, for example when the program
            // reading the pipe has gone.
            if (!out) {
                ending = {kCannotSave, "cannot write the readings to standard output"};
                break;
            }
        }
        ++rows;
        // These three mean that further readings would fare no better, so the log ends after the
        // row that shows it. Others, such as no carrier or overload, can pass, and the loop goes
        // on.
        if (std::holds_alternative<in::NoAnswer>(outcome) || std::holds_alternative<in::LinkLost>(outcome) ||
            std::holds_alternative<in::Refused>(outcome)) {
            ending = {StatusOf(outcome), in::Describe(outcome)};
            break;
        }
        // The first reading waited the settle time: the interval counts from its end.
        next = std::max((rows == 1 ? in::Clock::now() : began) + interval, in::Clock::now());
    }
    // Finish runs after a failure too, but its own error is reported just when nothing went wrong
    // before, so the first cause stays visible.
    if (file) {
        std::error_code error;
        if (!file->Finish(error) && ending.status == 0) {
            ending = {kCannotSave, "cannot write " + *options.csv + ": " + error.message()};
        }
    }
    const std::string where = options.csv ? " to " + *options.csv : "";
    const std::string logged = std::to_string(rows) + (rows == 1 ? " reading" : " readings") + " logged" + where;
    // Comes before the status is tested, because a loop left by an interruption still has status
    // 0. The number of rows is added to the message, so the user knows what was kept.
    CheckInterrupted(ending);
    if (ending.status != 0) return printer.Fail({ending.status, ending.message + " (" + logged + ")"});
    TakeLastWords();
    err << logged << ", " << measuredBy << ".\n";
    out.flush();
    err.flush();
    return 0;
}

// Looks for the placeholder "{carrier_" in the set-up commands, so it covers whatever ending the
// placeholder has. Measure uses it to ask for --carrier before the instrument is opened.
bool NeedsCarrier(const in::Profile& profile)
{
    for (const std::string& command : profile.setup) {
        if (command.find("{carrier_") != std::string::npos) return true;
    }
    return false;
}

// Settles the resource, then the profile, then talks to the instrument, and leaves through
// printer.Fail at the first thing that does not hold.
int Measure(const Options& options, std::ostream& out, std::ostream& err)
{
    Printer printer(options, out, err);
    const bool power = options.positional.front() == "power";
    const in::MeasurementKind kind = power ? in::MeasurementKind::RfPower : in::MeasurementKind::Frequency;
    // Grows as facts become known and goes with each failure, so the JSON of a failed run still
    // names the instrument, the loss and the profile reached so far.
    Json context = {{"measurement", options.positional.front()}};

    std::string resourceText = options.instrument.value_or("");
    double lossDb = options.lossDb.value_or(0.0);
    std::optional<double> carrierHz = options.carrierHz;
    std::unique_ptr<DemoBench> demo;
    // The demo stands in for --instrument: the bench is started with the carrier keyed, and the
    // role that fits the measurement supplies the resource. The bench is declared before the
    // instrument, so it outlives the connection to it.
    if (options.demo) {
        std::string error;
        demo = StartDemoBench(nullptr, carrierHz.value_or(kDemoCarrierHz), error);
        if (!demo) return printer.Fail({kInstrumentUnreachable, error}, context);
        for (const DemoInstrument& instrument : demo->Instruments()) {
            if (instrument.role == (power ? "power-meter" : "frequency-counter")) {
                resourceText = instrument.resource;
                // The simulated path has a loss of its own, which is taken unless the user named
                // one; an explicit --loss wins even when it is 0.
                if (!options.lossDb) lossDb = instrument.pathLossDb;
            }
        }
        // Matches what StartDemoBench was given above, so a profile that needs the carrier is
        // satisfied in the demo without --carrier.
        if (!carrierHz) carrierHz = kDemoCarrierHz;
    }
    context["instrument"] = resourceText;
    context["loss_db"] = lossDb;
    if (carrierHz) context["carrier_hz"] = *carrierHz;

    const in::ResourceParse parse = in::ParseResource(resourceText);
    if (!parse.ok) return printer.Fail({kBadUsage, "measure: --instrument " + resourceText + ": " + parse.error}, context);

    std::vector<std::filesystem::path> folders;
    const in::ProfileSet profiles = LoadHostProfiles(folders);
    if (!profiles.errors.empty()) context["profile_errors"] = profiles.errors;
    // A file that could not be used may be the very profile meant.
    for (const std::string& error : profiles.errors) err << "trelvik-cli: profile not used: " << error << "\n";
    // The loss goes to the instrument through these options, and the reading is used further down
    // as it comes. Adding the loss there would count it twice.
    in::InstrumentOptions instrumentOptions;
    instrumentOptions.pathLossDb = lossDb;
    if (options.timeout) {
        instrumentOptions.commandTimeout = *options.timeout;
        instrumentOptions.connectTimeout = *options.timeout;
    }

    // The profile: the one named, else the one whose pattern *IDN? matches
    // and which offers this measurement.
    const in::Profile* profile = nullptr;
    const std::string measurementName(in::MeasurementName(kind));
    // Naming a profile skips the probe, so the instrument is first contacted with that profile in
    // hand. This is the way in for a serial instrument that does not answer at the default
    // settings.
    if (options.profile) {
        profile = profiles.Find(*options.profile);
        if (!profile) {
            std::string why = "no profile " + *options.profile + " in " + FolderList(folders);
            for (const std::string& error : profiles.errors) {
                if (error.find(*options.profile) != std::string::npos) why += "; " + error;
            }
            return printer.Fail({kProfileError, why}, context);
        }
    } else {
        // Ask makes its own connection for the probe; the instrument is opened anew below with the
        // profile found here.
        const Probe probe = Ask(parse.resource, profiles, instrumentOptions.commandTimeout);
        if (probe.status != 0) {
            // Which line settings a serial instrument wants, only its profile says.
            const bool serialLine = std::holds_alternative<in::SerialResource>(parse.resource.target);
            const std::string hint = serialLine && probe.status == kInstrumentSilent
                                         ? " (asked at 9600 baud, 8N1: name its profile with --profile, whose line "
                                           "settings are then used)"
                                         : "";
            return printer.Fail({probe.status, resourceText + ": " + probe.error + hint}, context);
        }
        context["idn"] = probe.idn;
        // The first match that offers this kind wins. If an instrument matches one profile for
        // power and another for frequency, each measurement gets the one it needs.
        for (const std::string& id : probe.profiles) {
            const in::Profile* candidate = profiles.Find(id);
            if (candidate && candidate->measurements.contains(kind)) {
                profile = candidate;
                break;
            }
        }
        if (!profile) {
            const std::string why =
                probe.profiles.empty()
                    ? "no profile knows the instrument \"" + probe.idn + "\"; add one to " + FolderList(folders) +
                          " or name one with --profile"
                    : "the profile " + probe.profiles.front() + " for \"" + probe.idn + "\" offers no " +
                          measurementName + " measurement";
            return printer.Fail({kProfileError, why}, context);
        }
    }
    context["profile"] = profile->id;
    // Holds already for a profile found by its *IDN?; this catches one named with --profile that
    // measures something else.
    if (!profile->measurements.contains(kind)) {
        return printer.Fail({kProfileError, "the profile " + profile->id + " offers no " + measurementName + " measurement"},
                            context);
    }
    // Checked before opening, since SetUp would otherwise be given 0 Hz in place of the carrier.
    if (NeedsCarrier(*profile) && !carrierHz) {
        return printer.Fail({kBadUsage, "measure: the profile " + profile->id +
                                            " sets the instrument up for the carrier: give --carrier MHZ"},
                            context);
    }
    // A copy, because the set is const and --timeout overrides the time-out of each measurement in
    // it. Together with the two options set above, the user's value then governs connecting,
    // commands and readings.
    in::Profile used = *profile;
    if (options.timeout) {
        for (auto& [measured, measurement] : used.measurements) measurement.timeout = *options.timeout;
    }

    Ending ending;
    in::OpenedInstrument opened = in::Instrument::Open(parse.resource, used, instrumentOptions);
    if (!opened.instrument) return printer.Fail({kInstrumentUnreachable, opened.error}, context);
    in::Instrument& instrument = *opened.instrument;
    std::string idn;
    in::InstrumentOutcome outcome = instrument.Identify(&idn);
    if (!idn.empty()) context["idn"] = idn;
    // Each step runs just when the one before gave a Value and no interruption has come, so the
    // first failure stays in outcome. The 0.0 is passed for profiles whose set-up does not mention
    // the carrier.
    if (std::holds_alternative<in::Value>(outcome) && !Interrupted()) outcome = instrument.SetUp(carrierHz.value_or(0.0));
    // An instrument that failed to identify or set up does not start a log; it falls through to
    // the common failure below, and no file is made.
    if (options.Logging() && std::holds_alternative<in::Value>(outcome) && !Interrupted()) {
        const std::string by = "measured by " + resourceText + " (" + idn + ", profile " + profile->id + ")";
        return LogReadings(options, instrument, kind, carrierHz, printer, out, err, by);
    }
    if (std::holds_alternative<in::Value>(outcome) && !Interrupted()) {
        // The time passed marks the set-up as just done, so that the reading waits for the
        // instrument to settle.
        outcome = instrument.Measure(kind, in::Clock::now());
    }
    if (!std::holds_alternative<in::Value>(outcome)) ending = {StatusOf(outcome), in::Describe(outcome)};
    // After an interruption between steps, outcome may still be a Value from Identify or SetUp.
    // This makes it a failure, so the std::get below is reached just with a measurement.
    CheckInterrupted(ending);
    if (ending.status != 0) return printer.Fail(ending, context);

    TakeLastWords();
    const double reading = std::get<in::Value>(outcome).number;
    std::string line;
    if (power) {
        // dBm counts from 1 mW, hence the 30 taken off to get watts: 30 dBm is 10^0 = 1 W, and 37
        // dBm is 10^0.7, about 5.01 W.
        const double watts = std::pow(10.0, (reading - 30.0) / 10.0);
        context["dbm"] = reading;
        context["watts"] = watts;
        line = in::FormatNumber(reading, 2, true) + " dBm  " + in::FormatNumber(watts, 4, false) + " W";
    } else {
        context["hz"] = reading;
        line = in::FormatNumber(reading, 1, true) + " Hz";
    }
    if (options.json) {
        Json json = {{"command", "measure"}, {"ok", true}, {"exit", 0}};
        if (options.demo) json["demo"] = true;
        json.update(context);
        out << DumpLine(json);
    } else {
        out << line << "\n";
        // The explanation goes to the error stream, so a script that reads standard output gets
        // the value alone.
        err << (power ? "At the radio's antenna port, after " + in::FormatNumber(lossDb, 4, false) + " dB of path loss; "
                      : std::string())
            << "measured by " << resourceText << " (" << idn << ", profile " << profile->id << ").\n";
    }
    out.flush();
    err.flush();
    return 0;
}

}  // namespace

int InstrumentStatus(const in::InstrumentOutcome& outcome)
{
    return StatusOf(outcome);
}

// Returns nullopt when the line is for another command, so the caller can go on with its own;
// otherwise the command has been run and the value is its exit status.
std::optional<int> RunInstrumentCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    const std::optional<std::string> command = CommandOf(args);
    // An empty optional compares unequal to each name, so a line without a command also leaves
    // here.
    if (command != "instruments" && command != "measure" && command != "scpi") return std::nullopt;
    Options options;
    options.command = *command;
    // Looked up ahead of Parse, which stops at the first mistake: in "measure --count x --json" it
    // would not get as far as --json, and the error would come out as plain text.
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--json") options.json = true;
    }
    try {
        // Help is answered before the line is judged, so "measure --count x --help" prints the
        // help with status 0. Words after "--" are not options and are left alone.
        for (const std::string& arg : args) {
            if (arg == "--") break;
            if (arg != "--help" && arg != "-h") continue;
            // The command's own usage, whatever else the line holds.
            const std::string help = options.command == "instruments" ? kInstrumentsHelp
                                     : options.command == "scpi"      ? kScpiHelp
                                                                      : kMeasureHelp;
            if (options.json) {
                out << DumpLine(Json{{"command", options.command}, {"ok", true}, {"exit", 0}, {"help", help}});
            } else {
                out << help;
            }
            out.flush();
            return 0;
        }
        if (const auto bad = Parse(args, options)) return Printer(options, out, err).Fail(*bad);
        // A first interruption is taken, and ends the command after the
        // exchange under way, which its time-out bounds; a second ends it at
        // once, and --json still gets its one object.
        OnInterrupt([] {});
        if (options.json) {
            // No "exit" here: the program ends by the signal itself.
            const Json last = {{"command", options.command},
                               {"ok", false},
                               {"interrupted", true},
                               {"error", "Ended at once by a second interruption."}};
            // Set just for --json, since a text run owes no object. The endings take it back
            // before they print their own.
            SetLastWords(DumpLine(last), "");
        }
        if (options.command == "scpi") {
            const in::ResourceParse parse = in::ParseResource(options.positional.front());
            if (!parse.ok) {
                return Printer(options, out, err)
                    .Fail({kBadUsage, "scpi: " + options.positional.front() + ": " + parse.error});
            }
            ScpiRequest request{options.positional.front(), options.timeout.value_or(kDefaultScpiTimeout),
                                options.queries, options.json};
            return RunScpi(request, out, err);
        }
        return options.command == "instruments" ? ListInstruments(options, out, err) : Measure(options, out, err);
    } catch (const std::exception& error) {
        // Exceptions from the parsing or from a command end here, so the caller gets a status and
        // --json still gets an object.
        return Printer(options, out, err).Fail({kInternalError, std::string("internal error: ") + error.what()});
    }
}

}  // namespace trelvik::cli
