/*
 * Turns a command line for the radio into jobs on a radio session and reports how they ended. Run
 * wraps both streams; RunCommand offers the arguments to the instrument, autotune and records
 * commands before Parse fills Options and a Cli executes them. Cli's jobs run on the job runner's
 * worker while the calling thread waits, and leave their traces in shared members such as track_,
 * port_ and backup_, from which the messages, the record and the JSON are built. Execute lets an
 * interruption replace the outcome before the record is completed and Finish prints.
 */
#include "cli/CliRun.h"
#include "cli/ShownOutput.h"
#include "cli/InstrumentCommands.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/AutotuneCommand.h"
#include "cli/BlockReport.h"
#include "cli/Interrupts.h"
#include "cli/RecordKeeping.h"
#include "cli/RecordsCommand.h"
#include "jobs/JobRunner.h"
#include "jobs/Jobs.h"
#include "jobs/RadioSession.h"
#include "model/BlockFile.h"
#include "sim/SimLink.h"
#include "sim/SimRadio.h"
#include "storage/BackupStore.h"
#include "storage/Transcript.h"
#include "version/Version.h"
#include "words/FrameTranscript.h"
#include "words/PortMessages.h"
#include "words/Texts.h"

namespace trelvik::cli {
namespace {

using Json = nlohmann::ordered_json;

// The text must go on beginning with "Usage: ", because PrintEarlyEnd tells help from the version
// by that start when it builds JSON. The rules and statuses told here are carried out by Parse and
// by the outcomes below, so a change to one needs a change to the other.
constexpr const char* kUsage =
    "Usage: trelvik-cli [OPTION]... COMMAND [ARGUMENT]...\n"
    "\n"
    "Reads, backs up, restores and switches off a UHF radio on its USB serial\n"
    "bridge, with the same frames, tries and time-outs as the Trelvik window.\n"
    "\n"
    "Commands:\n"
    "  ping                  is a radio there (Ping)\n"
    "  read [-o FILE]        read the tuning block and leave tuning mode again;\n"
    "                        prints it, saves a backup, and FILE too when given\n"
    "  write FILE [--verify] write the block in FILE (a backup or a saved block)\n"
    "                        after a read that proves the radio answers; the\n"
    "                        block it replaces is backed up on disk first;\n"
    "                        --verify reads it back and fails on any difference\n"
    "  tx-off                switch the radio's test transmitter off\n"
    "  autotune ...          align the power settings and the oscillator with\n"
    "                        the bench's instruments (trelvik-cli autotune --help)\n"
    "  records ...           the radio's ledger: list, show, diff, export, check,\n"
    "                        restore (trelvik-cli records --help)\n"
    "\n"
    "Options:\n"
    "  --port PATH           use this serial device instead of the USB lookup\n"
    "  --demo                use a simulated radio in this program (its backups\n"
    "                        go to the demo-backups folder)\n"
    "  --serial SN           the radio's serial, recorded with every read, write,\n"
    "                        restore and tune (needed on a bench in mode production)\n"
    "  --station NAME        the station records name (default: the bench file's\n"
    "                        'station', else the host's name)\n"
    "  --operator NAME       who works on the radio (default: the login name)\n"
    "  --no-backup           read, write: go on when no backup can be saved\n"
    "                        (without it, write sends nothing then)\n"
    "  --json                print one JSON object on standard output\n"
    "  --trace               print every frame on standard error\n"
    "  --version             print the version and exit\n"
    "  --help                print this help and exit\n"
    "\n"
    "A first SIGINT, SIGTERM or SIGHUP (Ctrl+C) stops the command under way,\n"
    "takes the radio out of tuning mode, says the radio's state and exits with\n"
    "129 (HUP), 130 (INT) or 143 (TERM); a second one ends it at once.\n"
    "\n"
    "Exit status: 0 success, 1 internal error, 2 bad usage, 3 no device,\n"
    "4 radio silent, 5 radio refused, 6 verify mismatch, 7 bad file,\n"
    "8 cannot save a file, 9 radio in use by another Trelvik program,\n"
    "10 the radio did not confirm leaving tuning mode, 17 the ledger cannot\n"
    "record (mode production: nothing was done), 18 another radio's block (records\n"
    "restore without --force); 129, 130, 143 interrupted.\n";

// Each radio command's own --help.
constexpr const char* kCommandHelpEnd =
    "\n"
    "  --port PATH           use this serial device instead of the USB lookup\n"
    "  --demo                use a simulated radio in this program\n"
    "  --json                print one JSON object on standard output\n"
    "  --trace               print every frame on standard error\n"
    "\n"
    "See 'trelvik-cli --help' for every command and the exit statuses.\n";

// Gives nullopt for a word that is none of the four radio commands here; Parse then prints the
// whole usage text instead. "read --help" gives the read text followed by the shared ending.
std::optional<std::string> CommandHelp(const std::string& command)
{
    std::string text;
    if (command == "ping") {
        text = "Usage: trelvik-cli [--port PATH | --demo] [--json] [--trace] ping\n"
               "\n"
               "Asks whether a radio is there (Ping); nothing else is sent.\n";
    } else if (command == "read") {
        text = "Usage: trelvik-cli [--port PATH | --demo] [--json] [--trace] [--no-backup] read [-o FILE]\n"
               "\n"
               "Reads the tuning block and leaves tuning mode again; prints it, saves a\n"
               "backup, and FILE too when given.\n"
               "\n"
               "  -o FILE               save the block to FILE as well\n"
               "  --no-backup           go on when no backup can be saved\n";
    } else if (command == "write") {
        text = "Usage: trelvik-cli [--port PATH | --demo] [--json] [--trace] [--no-backup] write FILE [--verify]\n"
               "\n"
               "Writes the block in FILE (a backup or a saved block) after a read that\n"
               "proves the radio answers; the block it replaces is backed up on disk first.\n"
               "\n"
               "  --verify              read the block back and fail on any difference\n"
               "  --no-backup           write even when the block replaced cannot be backed up\n";
    } else if (command == "tx-off") {
        text = "Usage: trelvik-cli [--port PATH | --demo] [--json] [--trace] tx-off\n"
               "\n"
               "Switches the radio's test transmitter off.\n";
    } else {
        return std::nullopt;
    }
    return text + kCommandHelpEnd;
}

// The command a --help is for: the first word that is no option or option value.
std::optional<std::string> HelpFor(const std::vector<std::string>& args)
{
    // Parse hands over the whole argument list, not just what came before --help, so the command
    // may stand on either side of it: "--help read" and "read --help" give the same text.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After "--" the next word is taken as the command without looking for a dash: "--help --
        // read" gives the help of read, and a "--" at the end leaves the general help.
        if (arg == "--") return i + 1 < args.size() ? CommandHelp(args[i + 1]) : std::nullopt;
        // The value is stepped over so that it is not taken for the command: in "--port
        // /dev/ttyUSB0 read --help" the help is for read, not for the path.
        if ((arg == "--port" || arg == "-o") && i + 1 < args.size()) ++i;
        else if (!arg.empty() && arg[0] != '-') return CommandHelp(arg);
    }
    return std::nullopt;
}

// What Parse makes of the arguments. Cli keeps a reference to it and relies on the combinations
// Parse has refused, such as --demo with --port or a restore without --serial.
struct Options {
    // For "records restore" Parse puts "restore" here, and the rest of the program tests for that
    // word.
    std::string command;
    std::optional<std::string> port;  // --port: never empty
    std::optional<std::string> output;  // read -o: never empty
    std::string file;  // write: the block to write
    bool json = false;
    bool trace = false;
    bool verify = false;
    bool demo = false;
    bool noBackup = false;
    bool force = false;
    std::optional<std::string> serial;
    std::optional<std::string> station;
    std::optional<std::string> operatorName;
    std::string recordId;  // records restore: the record whose block is written
};

// How a run ends before any radio is involved: help, version, bad usage.
struct EarlyEnd {
    // With a status other than kSuccess the text has to begin with "trelvik-cli: ": PrintEarlyEnd
    // cuts that many characters off for the JSON error field.
    int status = kSuccess;
    std::string text;  // help or version for standard output; the error for standard error
};

// Plain words for a terminal: the window's "\r\n" line breaks become "\n".
std::string Plain(std::string text)
{
    // Line breaks at the end are dropped too, because callers put their own "\n" between this text
    // and what follows: "A\r\nB\r\n" becomes "A\nB".
    std::string out;
    for (const char c : text) {
        if (c != '\r') out += c;
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool IsUtf8(const std::string& text)
{
    // The library does the checking: dump in its default strict mode throws type_error for a
    // string that is not valid UTF-8, so a dump that returns means the text can go out unchanged.
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

std::string Hex(const std::string& bytes)
{
    std::string hex;
    char two[3];
    for (const char c : bytes) {
        // The step through unsigned char matters where char is signed: the byte 0xC3 would
        // otherwise widen to ffffffc3, and the three-byte buffer would keep its first two digits,
        // "ff", instead of "c3".
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        hex += two;
    }
    return hex;
}

// A text field of the JSON: file names and ports come from the user and the
// file system, whose names need not be UTF-8. The text itself goes out with
// U+FFFD for each byte that is not UTF-8 (dump's replace), and such a field
// also gets "<name>_hex", all its bytes, so that nothing is lost.
void PutText(Json& object, const std::string& name, const std::string& text)
{
    object[name] = text;
    if (!IsUtf8(text)) object[name + "_hex"] = Hex(text);
}

// An indent of -1 puts the object on a single line, so a script can read one line per object. The
// replace handler keeps dump from throwing on a file name that is not UTF-8.
std::string DumpLine(const Json& object)
{
    return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// --json anywhere among the options, before parsing: a usage error is told
// in JSON too. The values of --port and -o are not options.
bool WantsJson(const std::vector<std::string>& args)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        // What follows "--" is an argument and not an option, so a --json there may be a file's
        // name.
        if (args[i] == "--") return false;
        // A following word that starts with a dash is not skipped, because Parse refuses it as a
        // value. In "--port --json" the --json therefore counts, and the usage error about --port
        // is told in JSON.
        if ((args[i] == "--port" || args[i] == "-o" || args[i] == "--serial" || args[i] == "--station" ||
             args[i] == "--operator") &&
            i + 1 < args.size() && !args[i + 1].starts_with("-")) {
            ++i;
        }
        else if (args[i] == "--json") return true;
    }
    return false;
}

// Works in two passes: the loop sorts the words into options and positional arguments, then the
// command decides which of them it accepts. Gives nullopt when the run may go on. On a usage error
// `options` stays as far filled as it got, so that PrintEarlyEnd can name the command if it was
// already known.
std::optional<EarlyEnd> Parse(const std::vector<std::string>& args, Options& options)
{
    const auto usage = [](const std::string& why) {
        return EarlyEnd{kBadUsage, "trelvik-cli: " + why + "\nTry 'trelvik-cli --help'."};
    };
    // A value is never empty: an unset variable in a script (--port "$PORT")
    // must not fall back to the USB lookup and drive whichever radio it finds.
    const auto setValue = [&](std::optional<std::string>& slot, const std::string& name,
                              const std::string& value) -> std::optional<EarlyEnd> {
        if (value.empty()) return usage(name + " needs a value that is not empty");
        // "--port --json": the value was forgotten. A path that starts with a
        // dash is written ./-name.
        if (value.starts_with("-")) return usage(name + " needs a value, not the option " + value);
        // The slot doubles as the mark that the option was seen, for both spellings: "--port A
        // --port=B" is refused rather than one of the two devices winning silently.
        if (slot) return usage(name + " is given twice");
        slot = value;
        return std::nullopt;
    };
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty word and a lone "-" count as arguments, not as options. The empty word has to
        // be tested before arg[0] is looked at; it is then refused further down, as an unknown
        // command or as a FILE without a name.
        if (optionsEnded || arg.empty() || arg == "-" || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        // From here on words with a dash are arguments: "write -- -old.txt" writes the block in
        // the file -old.txt.
        if (arg == "--") optionsEnded = true;
        else if (arg == "--help" || arg == "-h") {
            // Help and version end the parse as soon as they are reached, so a mistake further
            // right is not reported, while one further left has already ended the run as bad
            // usage.
            if (auto help = HelpFor(args)) return EarlyEnd{kSuccess, *help};
            return EarlyEnd{kSuccess, std::string(kUsage) + "\n" + kInstrumentUsage};
        }
        else if (arg == "--version") return EarlyEnd{kSuccess, std::string("trelvik-cli ") + TRELVIK_VERSION + "\n"};
        else if (arg == "--json") options.json = true;
        else if (arg == "--trace") options.trace = true;
        else if (arg == "--verify") options.verify = true;
        else if (arg == "--demo") options.demo = true;
        else if (arg == "--no-backup") options.noBackup = true;
        else if (arg == "--force") options.force = true;
        else if (arg == "--port" || arg == "-o" || arg == "--serial" || arg == "--station" || arg == "--operator") {
            // Checked before args[++i] below, which would otherwise read past the end of the list.
            if (i + 1 == args.size()) return usage(arg + " needs a value");
            std::optional<std::string>& slot = arg == "--port"      ? options.port
                                               : arg == "-o"        ? options.output
                                               : arg == "--serial"  ? options.serial
                                               : arg == "--station" ? options.station
                                                                    : options.operatorName;
            // The increment takes the value out of the loop's sight. `arg` is a reference to the
            // option's own element, so it still names the option in the error words.
            if (auto bad = setValue(slot, arg, args[++i])) return bad;
        } else if (arg.starts_with("--port=") || arg.starts_with("--serial=") || arg.starts_with("--station=") ||
                   arg.starts_with("--operator=")) {
            // Only the first "=" divides name from value: "--port=/dev/a=b" gives "--port" and,
            // from character 7 on, "/dev/a=b". "--port=" gives an empty value, which setValue
            // refuses. There is no such spelling for -o: "-o=FILE" ends as an unknown option.
            const std::string name = arg.substr(0, arg.find('='));
            std::optional<std::string>& slot = name == "--port"      ? options.port
                                               : name == "--serial"  ? options.serial
                                               : name == "--station" ? options.station
                                                                     : options.operatorName;
            if (auto bad = setValue(slot, name, arg.substr(name.size() + 1))) return bad;
        } else {
            return usage("unknown option " + arg);
        }
    }
    if (options.demo && options.port) return usage("--demo and --port exclude each other");
    // These three values go into the ledger's record, so they are checked while nothing has been
    // opened or sent yet. An option that was not given is skipped.
    for (const auto& [name, value] : {std::pair{"--serial", &options.serial}, std::pair{"--station", &options.station},
                                      std::pair{"--operator", &options.operatorName}}) {
        if (*value) {
            if (const auto bad = CheckRecordValue(name, **value)) return usage(*bad);
        }
    }
    if (positional.empty()) return usage("no command given");
    options.command = positional.front();
    // With the command taken off, `positional` holds just the command's own arguments, which is
    // what the counts below refer to.
    positional.erase(positional.begin());
    // Reads options.command at the time of the call, so once "records" has been replaced by
    // "restore" the messages begin with "restore: ".
    const auto misuse = [&](const std::string& why) { return usage(options.command + ": " + why); };
    if (options.command == "ping" || options.command == "tx-off") {
        if (!positional.empty() || options.output) return misuse("takes no arguments");
    } else if (options.command == "read") {
        if (!positional.empty()) return misuse("takes no arguments but -o FILE");
    } else if (options.command == "records") {
        // records restore ID: the one records command that touches a radio.
        if (positional.empty() || positional.front() != "restore") return misuse("only restore comes here");
        // The branches compare with "records", so a bare "restore" typed as the command does not
        // get here but ends as an unknown command.
        options.command = "restore";
        if (options.output) return misuse("-o belongs to read");
        // "restore" itself is still the first element, hence two: "records restore 17" leaves
        // {"restore", "17"}.
        if (positional.size() != 2 || positional[1].empty()) return misuse("needs exactly one record ID");
        options.recordId = positional[1];
        if (!options.serial) return misuse("needs --serial SN: the radio the block is written to");
        options.verify = true;  // a restore always reads the block back
    } else if (options.command == "write") {
        if (options.output) return misuse("-o belongs to read");
        if (positional.size() != 1) return misuse("needs exactly one FILE");
        if (positional.front().empty()) return misuse("FILE needs a name that is not empty");
        options.file = positional.front();
    } else {
        return usage("unknown command '" + options.command + "'");
    }
    // A restore has set verify itself just above, so it must be let through here; for ping, read
    // and tx-off the option is refused instead of being ignored.
    if (options.verify && options.command != "write" && options.command != "restore") {
        return misuse("--verify belongs to write");
    }
    if (options.force && options.command != "restore") return misuse("--force belongs to records restore");
    // Restore is refused here as well, so noBackup stays false for it and WriteBlockOut does not
    // write a restored block unless the old one was backed up.
    if (options.noBackup && options.command != "write" && options.command != "read") {
        return misuse("--no-backup belongs to read and write");
    }
    return std::nullopt;
}

// Added where the job deliberately ended without ExitTuningMode: a write that failed, or one that
// could not be read back.
const std::string kStaysInTuningMode =
    "The radio stays in tuning mode: run write again, or switch the radio off and on.";

// How a command ended. The default, success without words, also serves as "nothing went wrong so
// far": RunOnRadio and the commands fill it in when something fails, and Ping and TxOff test the
// status afterwards to choose the message.
struct Outcome {
    int status = kSuccess;
    std::string message;  // for standard error, and "error" in JSON
};

// One sentence for an exchange that did not succeed, naming the command. A refusal is shown with
// four hex digits, so 0x12 reads 0x0012.
std::string HowItEnded(const ExchangeResult& exchange, const std::string& command)
{
    switch (exchange.outcome) {
    case ExchangeOutcome::Refused: {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", unsigned{exchange.refusal});
        return "The radio refused " + command + " (error code " + code + ").";
    }
    case ExchangeOutcome::OtherReply:
        return "The radio answered " + command + " with reply code " + std::to_string(exchange.reply) + ".";
    case ExchangeOutcome::LineLost: return "The radio's port went away during " + command + " (unplugged?).";
    case ExchangeOutcome::Cancelled: return command + " was stopped.";
    case ExchangeOutcome::NoReply:
    // Leaves the switch for the sentence with the number of tries below it.
    case ExchangeOutcome::Acknowledged: break;
    }
    return "The radio did not answer " + command + " (" + std::to_string(exchange.tries) + " tries).";
}

// A port that went away counts as no device, not as a silent radio. Cancelled shares the silent
// status; when an interruption caused it, Execute replaces the whole outcome, so that status does
// not reach the user.
int StatusOf(const ExchangeResult& exchange)
{
    switch (exchange.outcome) {
    case ExchangeOutcome::Refused:
    case ExchangeOutcome::OtherReply: return kRadioRefused;
    case ExchangeOutcome::LineLost: return kNoDevice;
    default: return kRadioSilent;
    }
}

// Joins the caller's words with the exchange's own sentence on a second line. The command named is
// the one the job failed at, which may be an earlier step than the one the user asked for.
Outcome FromExchange(const JobResult& result, const std::string& what)
{
    return {StatusOf(result.exchange), what + "\n" + HowItEnded(result.exchange, std::string(CommandInfo(result.failedAt).name))};
}

std::string FailureWords(const JobResult& result)
{
    // EnterTuningMode and the other commands without a text of their own get the general sentence;
    // FromExchange still names the command on the next line.
    switch (result.failedAt) {
    case Command::Ping: return Plain(text::CheckRadio);
    case Command::ReadBlock: return Plain(text::ReadBlockFailed);
    case Command::WriteBlock: return Plain(text::WriteBlockFailed);
    default: return "The radio did not do what was asked.";
    }
}

// What a run did to the radio, as far as the radio confirmed it: what is
// said when the run is interrupted or the radio stays in tuning mode.
struct RadioTrack {
    // Also set when EnterTuningMode was cancelled, because the radio may have carried it out
    // before the reply was awaited; see ReadRadio.
    bool tuningEntered = false;  // EnterTuningMode went out and may have been carried out
    bool exitTried = false;
    ExchangeResult exit;         // the last ExitTuningMode's exchange
    // One try is enough to set it. Together with writeAcknowledged it separates "nothing was
    // written" from "may hold the new block or its old one".
    bool writeSent = false;
    bool writeAcknowledged = false;
    bool transmitOffTried = false;
    ExchangeResult transmitOff;

    // exitTried has to be tested first: before the first try `exit` holds no exchange at all.
    bool LeftTuningMode() const { return exitTried && exit.Acknowledged(); }
    bool StillInTuningMode() const { return tuningEntered && !LeftTuningMode(); }
};

// The command's jobs run on the job runner's worker, one at a time, as the
// window's do; the command waits for each one's end.
class Cli final : private JobRunner::Client {
public:
    Cli(const Options& options, std::ostream& out, std::ostream& err, bool terminal, sim::SimRadio* demoRadio)
        : options_(options), out_(out), err_(err),
          transcript_(TranscriptDirectory(), options.trace ? stderr : nullptr),
          // Frames to the transcript (and with --trace to standard error), and
          // the commands as progress on a terminal.
          frameLog_(transcript_, ProgressTo(terminal && !options.trace && !options.json ? &err : nullptr)),
          session_(image_, SessionSettings(options, demoRadio)),
          backupDirectory_(options.demo ? BackupDirectory().parent_path() / "demo-backups" : BackupDirectory()),
          keeper_(RecordOptions{options.serial, options.station, options.operatorName, options.demo}, err)
    {
        // From here on the frames of the session go through frameLog_ to the transcript, and on a
        // terminal without --trace and --json also show as progress lines.
        session_.SetFrameObserver(&frameLog_);
        transcript_.OnFailure([this](const std::string& words) { err_ << "trelvik-cli: " << words << "\n"; });
        transcript_.Line("job", "trelvik-cli " + options.command +
                                    (options.demo ? " --demo" : options.port ? " --port " + *options.port : ""));
    }

    // Runs the one command and gives the exit status. The order at the end matters: an
    // interruption replaces the outcome before the record is completed and before Finish prints,
    // so that the ledger, the JSON and the exit status tell the same end.
    int Execute()
    {
        // Should the program be ended at once, stdout still gets its one
        // JSON object, and standard error the words about the radio.
        std::string risk;
        // Ping gets no such words, because it changes nothing on the radio.
        if (options_.command == "read" || options_.command == "write" || options_.command == "restore") {
            risk = "The radio may still be in tuning mode: switch it off and on again.";
        } else if (options_.command == "tx-off") {
            risk = "The radio may still be transmitting: switch it off to stop it.";
        }
        std::string lastJson;
        if (options_.json) {
            // No "exit" here: the program ends by the signal itself.
            Json last = {{"command", options_.command}, {"ok", false}, {"interrupted", true}};
            last["error"] = "Ended at once by a second interruption." + (risk.empty() ? "" : " " + risk);
            lastJson = DumpLine(last);
        }
        // Set before the first job can start, so the words are in place whenever a second
        // interruption comes. Finish takes them back.
        SetLastWords(lastJson, risk);
        // From here on, an interruption stops the exchange under way; the
        // command then leaves the radio as it must (see RunOnRadio).
        Outcome outcome;
        {
            // Stop ends the exchange under way; the job then returns on the worker, and
            // RunOnRadio's closing steps run on the same link.
            OnInterrupt([this] { runner_.Stop(); });
            // Withdrawn however the command ends, before the session goes.
            struct Withdraw {
                ~Withdraw() { OnInterrupt({}); }
            } withdraw;
            if (options_.command == "ping") outcome = Ping();
            else if (options_.command == "read") outcome = Recorded(records::RecordKind::Read, [this] { return Read(); });
            else if (options_.command == "write") {
                outcome = Recorded(records::RecordKind::LoadAndWrite, [this] { return Write(); });
            } else if (options_.command == "restore") outcome = Restore();
            else outcome = TxOff();
        }
        // Applied even when the command had already done its work: a write confirmed just before
        // the signal still ends with the signal's status, and the words then say that the new
        // block was written.
        if (const Interruption interruption = Interrupted()) outcome = InterruptedOutcome(interruption);
        CompleteRecord(outcome);
        Finish(outcome);
        return outcome.status;
    }

private:
    // The operation between its record's beginning (before anything is sent)
    // and its end (CompleteRecord).
    Outcome Recorded(records::RecordKind kind, const std::function<Outcome()>& operation, bool serialRequired = false)
    {
        // When Begin refuses, recording_ stays false: the operation does not run, nothing is sent,
        // and CompleteRecord and Finish leave the keeper alone. Ping and tx-off do not come
        // through here and so make no record.
        if (const auto refusal = keeper_.Begin(kind, serialRequired)) return {refusal->status, refusal->words};
        recording_ = true;
        return operation();
    }

    void CompleteRecord(const Outcome& outcome)
    {
        if (!recording_) return;
        records::Record& record = keeper_.Current();
        record.port = port_;
        if (!backup_.empty()) record.backupFile = backup_;
        // block_ is set once the radio's content is known: the block read, the block written, or
        // the differing one that the read-back found. Without it blockAfter is left as it was.
        if (block_) record.blockAfter = RecordHex(*block_);
        // A read changes nothing, so the block before and after are the same.
        if (options_.command == "read" && block_) record.blockBefore = record.blockAfter;
        const bool interrupted = static_cast<bool>(Interrupted());
        // Success is tested first, then interruption, so what remains is "failed". A message
        // already on the record is kept in front: a forced restore reads "--force, another radio's
        // block: Wrote ...".
        keeper_.Complete(outcome.status == kSuccess ? "ok" : interrupted ? "interrupted" : "failed", outcome.status,
                         (record.message.empty() ? "" : record.message + ": ") + outcome.message);
    }

    // The block read, on the record before anything is written over it.
    void RecordBefore(const TuningBlock& block)
    {
        // Called from the write job, after the backup and before WriteBlock. Saving here means
        // that the replaced block and its backup's name are handed to the ledger even if the
        // program ends during the write.
        if (!recording_) return;
        keeper_.Current().blockBefore = RecordHex(block);
        keeper_.Current().port = port_;
        if (!backup_.empty()) keeper_.Current().backupFile = backup_;
        keeper_.Save();
    }

    // Writes the block a ledger record ended with. The record, its block and its serial are all
    // checked before Recorded is called, so a restore refused for one of these begins no record of
    // its own and sends nothing.
    Outcome Restore()
    {
        records::LedgerOpen open = records::OpenLedger(LedgerFileFor(options_.demo), records::LedgerAccess::Read);
        if (!open.ledger) return {kNotRecorded, open.error + " Nothing was written."};
        std::string error;
        const auto found = open.ledger->Find(options_.recordId, error);
        // The ledger was opened for reading and is let go before Recorded begins the new record
        // through keeper_.
        open.ledger.reset();
        if (!found) return {kBadUsage, error + " Nothing was written."};
        // blockAfter is what the radio held at the end of that operation: for a read the block
        // read, for a write the block it put there, not the one it replaced.
        const auto block = BlockFromRecordHex(found->blockAfter);
        if (!block) {
            return {kBadFile, "The record " + found->id + " holds no block the radio ended with (" + found->outcome +
                                  "). Nothing was written."};
        }
        // Parse has made sure that --serial is there. The comparison is by exact text, so "0012"
        // and "12" are two radios, and a record whose serial is "unknown" needs --force as well.
        if (found->serial != *options_.serial) {
            const std::string whose = found->serial == "unknown" ? std::string("a radio recorded without its serial")
                                                                 : "radio " + found->serial;
            if (!options_.force) {
                return {kGuardRefused, "The record " + found->id + " holds the block of " + whose + ", not of radio " +
                                           *options_.serial + ": writing it would copy " + whose +
                                           "'s power and oscillator calibration onto this one. Nothing was written. "
                                           "To write it anyway, add --force."};
            }
            err_ << "trelvik-cli: --force: writing the block of " << whose << " to radio " << *options_.serial << ".\n";
        }
        // Set after the checks, so "restored_record" appears in the JSON just for a restore that
        // got past them.
        restoredFrom_ = found->id;
        return Recorded(
            records::RecordKind::Restore,
            [&] {
                // Done inside the operation, once Begin has started the record; CompleteRecord
                // puts the final words behind it.
                if (found->serial != *options_.serial) keeper_.Current().message = "--force, another radio's block";
                return WriteBlockOut(*block, "the block of record " + found->id);
            },
            true);
    }

    // Gives an empty function when there is no terminal to write to. Otherwise the stream is kept
    // by pointer, so it must outlive frameLog_; the flush shows each command while the radio is
    // still working on it.
    static std::function<void(std::string_view)> ProgressTo(std::ostream* progress)
    {
        if (progress == nullptr) return {};
        return [progress](std::string_view command) { *progress << "  " << command << "\n" << std::flush; };
    }

    // Static, because it is called from the initializer list while session_ itself is still being
    // built.
    static RadioSession::Settings SessionSettings(const Options& options, sim::SimRadio* demoRadio)
    {
        RadioSession::Settings settings;
        if (demoRadio != nullptr) {
            // The simulated radio in this program, reached through a link as
            // a serial port would be: the same session and jobs.
            settings.link = [port = demoRadio->InProcessEnd()] { return std::make_unique<sim::SimLink>(port); };
            return settings;
        }
        // Parse refuses an empty --port, so an empty path here means that the option was not
        // given.
        settings.port.fixedPath = options.port.value_or("");
        // A radio a Trelvik window is tuning is not this command's to touch.
        settings.port.lockRadio = true;
        return settings;
    }

    // Runs one job on the runner's worker and waits for its end; nullopt
    // (with outcome set) when the link could not be opened. An interruption
    // during the job is followed, on the still open link, by what leaves the
    // radio safe: ExitTuningMode when tuning mode was entered and not left,
    // TransmitOff when a switch-off was under way.
    std::optional<JobResult> RunOnRadio(JobKind kind, const std::function<JobResult(RadioSession&)>& job,
                                        Outcome& outcome)
    {
        // Cleared so that a launch that fails cannot hand back the result of an earlier job.
        result_.reset();
        // The lambda holds `job` by reference. That is sound because RunToEnd comes back after the
        // job has ended, and job_ is emptied right after it.
        job_ = [&](RadioSession& s) {
            port_ = s.Link().DevicePath();
            JobResult ended = job(s);
            if (Interrupted()) {
                // Stop has halted the session's exchanges, so it is resumed before the closing
                // commands are sent; without that they could not go out.
                s.Resume();
                // Covers a Leave that the interruption itself cut short too: its exit was not
                // acknowledged, so it is tried once more.
                if (track_.StillInTuningMode()) Leave(s);
                if (track_.transmitOffTried && !track_.transmitOff.Acknowledged()) {
                    track_.transmitOff = SwitchTransmitterOff(s);
                }
            }
            // The job's own result is returned unchanged. What the closing commands achieved is
            // found in track_, which is where InterruptedOutcome looks.
            return ended;
        };
        const JobRunner::Launch launch = runner_.RunToEnd(kind);
        job_ = nullptr;
        // Says a note the session still holds, whatever became of the launch; an empty one is
        // passed over.
        SayLinkNote(session_.TakeLinkNote());
        switch (launch) {
        case JobRunner::Launch::Started: return result_;
        case JobRunner::Launch::NoThread:
            outcome = {kInternalError, "internal error: the job's thread could not be made"};
            return std::nullopt;
        case JobRunner::Launch::Busy:
        case JobRunner::Launch::Declined:
        case JobRunner::Launch::NoLink:
        case JobRunner::Launch::NoMonitor: break;
        }
        // The job did not run. A radio held by another program gets its own status, so that a
        // script can tell "try again later" from "nothing plugged in".
        const OpenFailure failure = session_.LastOpenFailure();
        outcome = {failure.reason == OpenFailure::Reason::InUse ? kInUse : kNoDevice, Plain(NoDeviceMessage(failure))};
        return std::nullopt;
    }

    // JobRunner::Client. The link's note comes on this thread, right after
    // the link was opened; the job runs on the worker.
    void OnLinkNote(const std::string& note) override { SayLinkNote(note); }
    // Runs on the worker. The kind is not needed, since job_ already holds what to do; result_ is
    // read by RunOnRadio after RunToEnd has returned.
    void RunJob(JobKind /*kind*/) override { result_ = job_(session_); }
    void OnJobEnded() override {}

    // What the port's lock did that the user must hear of: a stale lock
    // taken over, the lock kept elsewhere, no lock at all.
    void SayLinkNote(const std::string& note)
    {
        if (note.empty()) return;
        transcript_.Line("note", note);
        err_ << "trelvik-cli: " << note << "\n" << std::flush;
        // Collected for the JSON's "lock_note", several notes joined as "first; second".
        lockNote_ += (lockNote_.empty() ? "" : "; ") + note;
    }

    ExchangeResult Leave(RadioSession& s)
    {
        // A second call overwrites the first exchange, so track_ tells how the latest attempt
        // ended.
        track_.exitTried = true;
        track_.exit = LeaveTuningMode(s);
        return track_.exit;
    }

    // Ping, EnterTuningMode, ReadBlock; what it entered is recorded.
    JobResult ReadRadio(RadioSession& s)
    {
        const JobResult read = ReadJob(s);
        // A failure at ReadBlock means that EnterTuningMode had been acknowledged before it. One
        // that was refused or got no answer counts as not entered, while a cancelled one counts as
        // entered because its effect is unknown. A failed Ping leaves the flag false.
        track_.tuningEntered =
            read.completed || read.failedAt == Command::ReadBlock ||
            (read.failedAt == Command::EnterTuningMode && read.exchange.outcome == ExchangeOutcome::Cancelled);
        return read;
    }

    // The outcome stays a success just when the link opened and the radio acknowledged, which is
    // why the status is tested before the message is set.
    Outcome Ping()
    {
        Outcome outcome;
        auto result = RunOnRadio(
            JobKind::Ping,
            [](RadioSession& s) {
                const ExchangeResult ping = s.SendAndAwait(Command::Ping);
                return ping.Acknowledged() ? JobResult::Completed() : JobResult::Failed(Command::Ping, ping);
            },
            outcome);
        if (result && !result->completed) outcome = FromExchange(*result, Plain(text::CheckRadio));
        if (outcome.status == kSuccess) outcome.message = "A radio answers on " + port_ + ".";
        return outcome;
    }

    // Reads the block and leaves tuning mode in one job, then saves the backup and the -o file
    // with the radio already released from tuning mode. A file that cannot be saved therefore does
    // not hold the radio up.
    Outcome Read()
    {
        Outcome outcome;
        // Tuning mode is left whenever it was entered, so the radio is left
        // as it was found.
        auto result = RunOnRadio(
            JobKind::Read,
            [this](RadioSession& s) {
                const JobResult read = ReadRadio(s);
                if (track_.tuningEntered) Leave(s);
                return read;
            },
            outcome);
        if (!result) return outcome;
        if (!result->completed) return WithTuningMode(FromExchange(*result, FailureWords(*result)));
        // Set before any file is saved, so the JSON and the record hold the block even when saving
        // fails.
        block_ = result->blockRead;
        // Without --no-backup a failed backup ends the read here, before FILE is written.
        if (!SaveBackupOf(*block_, outcome) && !options_.noBackup) return outcome;
        if (options_.output) {
            BlockFile file{*block_, IsoLocalTime(std::chrono::system_clock::now()), port_, TRELVIK_VERSION};
            std::error_code error;
            if (!ReplaceFile(PathFromUtf8(*options_.output), FormatBlockFile(file), error)) {
                return WithTuningMode({kCannotSave, "Cannot write " + *options_.output + ": " + error.message()});
            }
            saved_ = *options_.output;
        }
        // Set as a whole and not just the message: with --no-backup a failed backup has left its
        // own status in `outcome`. That failure still shows as "backup_error" in the JSON.
        outcome = {kSuccess, "Read the tuning block from " + port_ + "."};
        return WithTuningMode(outcome);
    }

    Outcome Write()
    {
        // The file first: nothing is sent for a file that cannot be written.
        std::error_code error;
        // Two kinds of failure with one status: no result at all means the file could not be read,
        // a result with an error means its content is not a usable block. The record has already
        // begun, so either one completes it as failed.
        const auto checked = LoadBlockFile(PathFromUtf8(options_.file), error);
        if (!checked) return {kBadFile, "Cannot read " + options_.file + ": " + error.message()};
        const BlockFileResult& loaded = *checked;
        if (loaded.error != BlockFileError::None) {
            return {kBadFile, "Cannot write " + options_.file + ": " + DescribeBlockFileError(loaded) + "."};
        }
        return WriteBlockOut(loaded.file.block, options_.file);
    }

    // Reads the radio (proving it answers), backs its block up, writes
    // `newBlock` and, with --verify, reads it back.
    Outcome WriteBlockOut(const TuningBlock& newBlock, const std::string& what)
    {
        // Shared by write and restore. The job returns just a JobResult, so a failed backup and
        // the result of the read-back come out through the two variables below, and both must be
        // looked at before `result` is.
        Outcome outcome;
        std::optional<Outcome> notWritten;
        VerifyResult verify;
        auto result = RunOnRadio(
            JobKind::Write,
            [&](RadioSession& s) {
                const JobResult read = ReadRadio(s);
                if (!read.completed) {
                    // For a failure before ReadBlock there is nothing to leave, apart from a
                    // cancelled EnterTuningMode, which RunOnRadio's closing steps take care of.
                    if (read.failedAt == Command::ReadBlock) Leave(s);
                    return read;
                }
                // The block about to be replaced is on the disk before
                // WriteBlock goes out; without it nothing is written unless
                // the user said --no-backup.
                Outcome saving;
                // The backup comes before RecordBefore, which copies the backup's name from
                // backup_ into the record.
                const bool backedUp = SaveBackupOf(read.blockRead, saving);
                RecordBefore(read.blockRead);
                if (!backedUp && !options_.noBackup) {
                    // `read` is returned below as a completed job although nothing was written;
                    // notWritten is what tells the caller otherwise.
                    notWritten = saving;
                    Leave(s);
                    return read;
                }
                // The last point at which an interruption can keep the old block. No WriteBlock
                // has gone out, so writeSent stays false and the user is told that nothing was
                // written; RunOnRadio then leaves tuning mode.
                if (Interrupted()) return JobResult::Failed(Command::WriteBlock, {ExchangeOutcome::Cancelled});
                // The session was built on image_, so the image is given the new block before
                // WriteParameters sends it.
                image_.SetBlock(newBlock);
                const ExchangeResult write = WriteParameters(s, newBlock);
                track_.writeSent = write.tries > 0;
                track_.writeAcknowledged = write.Acknowledged();
                if (!write.Acknowledged()) return JobResult::Failed(Command::WriteBlock, write);
                if (options_.verify) {
                    // Read back before Leave, while the radio is still in tuning mode; a mismatch
                    // skips Leave so that the block can be written again at once.
                    verify = ReadBackAndCompare(s, newBlock);
                    // When the blocks differ, the read-back itself was acknowledged, so this
                    // failure carries an exchange that succeeded. That is why the caller looks at
                    // `verify` before it words a failure from the exchange.
                    if (!verify.Matches()) return JobResult::Failed(Command::ReadBlock, verify.readBack);
                }
                Leave(s);  // the block has landed either way
                return JobResult::Completed();
            },
            outcome);
        if (!result) return outcome;
        if (notWritten) {
            notWritten->message += "\nNothing was written: the radio keeps its block. To write without a backup, "
                                   "run again with --no-backup.";
            return WithTuningMode(*notWritten);
        }
        if (verify.ran && !verify.Matches()) {
            if (verify.readBack.Acknowledged()) {
                // The report and the record then show what the radio really holds, not what was
                // sent to it.
                block_ = verify.stored;
                return {kVerifyMismatch, "The radio holds another block than was written: " + verify.Describe() +
                                             ".\nThe radio stays in tuning mode: write again."};
            }
            Outcome unread = FromExchange(*result, "The block was written but could not be read back to verify it.");
            unread.message += "\n" + kStaysInTuningMode;
            return unread;
        }
        if (!result->completed) {
            // With exitTried false WithTuningMode adds no words of its own to a failure, so the
            // sentence about staying in tuning mode appears once.
            Outcome failed = FromExchange(*result, FailureWords(*result));
            // As in the window, a write that failed keeps tuning mode for
            // another try.
            if (result->failedAt == Command::WriteBlock && !track_.exitTried) failed.message += "\n" + kStaysInTuningMode;
            return WithTuningMode(failed);
        }
        block_ = newBlock;
        outcome.message = options_.verify ? "Wrote " + what + " to " + port_ + " and read it back: the same."
                                          : "Wrote " + what + " to " + port_ + ".";
        return WithTuningMode(outcome);
    }

    Outcome TxOff()
    {
        Outcome outcome;
        auto result = RunOnRadio(
            JobKind::TransmitOffOnClose,
            [this](RadioSession& s) {
                // Set before the job, so that an interruption during it makes RunOnRadio send the
                // switch-off again.
                track_.transmitOffTried = true;
                const JobResult off = TransmitOffOnCloseJob(s);
                // A completed job brings no exchange along, so an acknowledged one is put in its
                // place for the tests on track_.
                track_.transmitOff = off.completed ? ExchangeResult{ExchangeOutcome::Acknowledged, 1} : off.exchange;
                return off;
            },
            outcome);
        if (result && !result->completed) {
            outcome = FromExchange(*result, "The radio did not confirm that its transmitter is off: it may still be "
                                            "transmitting. Switch the radio off to stop it.");
        }
        if (outcome.status == kSuccess) outcome.message = "The radio's test transmitter is off.";
        return outcome;
    }

    // Empty when tuning mode was not entered, so callers can add it without asking first.
    std::string TuningModeWords() const
    {
        if (!track_.tuningEntered) return "";
        if (track_.LeftTuningMode()) return "The radio has left tuning mode.";
        return HowItEnded(track_.exit, "ExitTuningMode") +
               " The radio did not confirm leaving tuning mode and may still be in it: switch it off and on again.";
    }

    // A read or write that did its work but left the radio in tuning mode
    // says so, with a status of its own; a failure says it beside its own.
    Outcome WithTuningMode(Outcome outcome) const
    {
        // A read that worked but whose exit went unanswered ends with kStillInTuningMode. A read
        // the radio refused keeps kRadioRefused, and the words about tuning mode are added below
        // its own.
        if (!track_.StillInTuningMode()) return outcome;
        if (outcome.status == kSuccess) {
            outcome.status = kStillInTuningMode;
            outcome.message += "\n" + TuningModeWords();
        } else if (track_.exitTried) {
            outcome.message += "\n" + TuningModeWords();
        }
        return outcome;
    }

    // Built from what track_ knows and not from the job's result, since the closing commands after
    // the interruption may have changed the radio's state. It replaces the command's own message
    // completely.
    Outcome InterruptedOutcome(const Interruption& interruption) const
    {
        std::string state;
        const auto add = [&state](const std::string& words) {
            if (!words.empty()) state += (state.empty() ? "" : " ") + words;
        };
        if (options_.command == "write" || options_.command == "restore") {
            if (track_.writeAcknowledged) add("The new block was written.");
            else if (track_.writeSent) add("WriteBlock went out but was not confirmed: the radio may hold the new block or its old one" +
                                           (backup_.empty() ? std::string(".") : ", which is kept in " + backup_ + "."));
            else add("Nothing was written.");
        }
        if (track_.transmitOffTried) {
            add(track_.transmitOff.Acknowledged() ? "The radio's test transmitter is off."
                                                  : Plain(text::MayStillTransmit));
        }
        if (track_.tuningEntered) add(TuningModeWords());
        else if (options_.command != "tx-off") add("The radio was not put into tuning mode.");
        return {interruption.status, "Interrupted by " + interruption.name + ". " + state};
    }

    // On failure `outcome` is filled in even with --no-backup, so the caller decides whether it
    // counts. For a write this runs on the worker, inside the job; for a read on the waiting
    // thread, after the job.
    bool SaveBackupOf(const TuningBlock& block, Outcome& outcome)
    {
        std::error_code error;
        auto path = SaveBackup(backupDirectory_, keeper_.FileName(), block, port_, std::chrono::system_clock::now(), error);
        if (!path) {
            backupError_ = "Cannot save the backup in " + Utf8FromPath(backupDirectory_) + ": " + error.message();
            transcript_.Line("note", "backup not saved: " + backupError_);
            outcome = {kCannotSave, backupError_};
            if (options_.noBackup) err_ << "trelvik-cli: " << backupError_ << "; going on without one (--no-backup).\n";
            return false;
        }
        // Set once the file is saved, so a name here stands for a backup that exists; the messages
        // and the record rely on that.
        backup_ = Utf8FromPath(*path);
        transcript_.Line("note", "backup " + backup_);
        return true;
    }

    void Finish(const Outcome& outcome)
    {
        transcript_.Line("job", options_.command + ": " +
                                    (outcome.status == kSuccess ? "done" : "failed, status " + std::to_string(outcome.status)));
        // The report follows now. Taken back first, the prepared last words cannot add a second
        // JSON object to standard output.
        TakeLastWords();
        if (options_.json) {
            Json json = {{"command", options_.command}, {"ok", outcome.status == kSuccess}, {"exit", outcome.status}};
            if (!port_.empty()) PutText(json, "port", port_);
            if (options_.demo) json["demo"] = true;
            if (outcome.status != kSuccess) PutText(json, "error", outcome.message);
            if (block_) json["block"] = BlockJson(*block_);
            if (!backup_.empty()) PutText(json, "backup", backup_);
            if (!backupError_.empty()) PutText(json, "backup_error", backupError_);
            if (!saved_.empty()) PutText(json, "file", saved_);
            if (options_.command == "write" || options_.command == "restore") {
                // True just for a run that ended with status 0 and had asked for the read-back, as
                // a restore does by itself.
                json["verified"] = options_.verify && outcome.status == kSuccess;
            }
            if (!restoredFrom_.empty()) json["restored_record"] = restoredFrom_;
            if (recording_) keeper_.PutJson(json);
            // The field is left out when tuning mode was not entered, so false means entered but
            // not confirmed as left.
            if (track_.tuningEntered) json["left_tuning_mode"] = track_.LeftTuningMode();
            if (!lockNote_.empty()) PutText(json, "lock_note", lockNote_);
            if (const Interruption interruption = Interrupted()) json["interrupted"] = interruption.name;
            out_ << DumpLine(json);
        } else if (outcome.status == kSuccess) {
            // Standard output gets nothing but the block, and just for a read; the words go to
            // standard error, so that the output can be piped.
            if (block_ && options_.command == "read") {
                out_ << "block " << BlockToHex(*block_) << "\n\n" << BlockTable(*block_);
            }
            err_ << outcome.message << "\n";
        }
        if (!backup_.empty() && !options_.json) err_ << "Backup: " << backup_ << "\n";
        if (recording_ && keeper_.Recording() && !options_.json) err_ << "Record: " << keeper_.Current().id << "\n";
        // Failures are told on standard error in JSON mode too, beside the "error" field.
        if (outcome.status != kSuccess) err_ << "trelvik-cli: " << outcome.message << "\n";
        out_.flush();
        err_.flush();
    }

    // Owned by RunCommand, which declares it before the Cli. The members below are built in the
    // order they are declared: image_ and transcript_ must stay above session_ and frameLog_,
    // which are given them.
    const Options& options_;
    std::ostream& out_;
    std::ostream& err_;
    ParameterImage image_;
    Transcript transcript_;
    FrameTranscript frameLog_;
    RadioSession session_;
    std::filesystem::path backupDirectory_;
    // Written by the jobs on the worker and read once RunOnRadio has returned.
    RadioTrack track_;
    std::string port_;
    // The block the radio is known to hold at the end; empty as long as that is not known.
    std::optional<TuningBlock> block_;
    std::string backup_;
    // Kept apart from the outcome, because with --no-backup the command goes on and may still
    // succeed.
    std::string backupError_;
    std::string saved_;
    std::string lockNote_;
    RecordKeeper keeper_;
    bool recording_ = false;
    std::string restoredFrom_;
    // The job the worker runs next, and how it ended.
    std::function<JobResult(RadioSession&)> job_;
    std::optional<JobResult> result_;
    // Last: its worker is joined before anything the jobs use goes.
    JobRunner runner_{session_, *this};
};

// Ends a run that has no Cli to report for it: help, version, bad usage or an internal error.
void PrintEarlyEnd(const EarlyEnd& end, const Options& options, std::ostream& out, std::ostream& err)
{
    if (options.json) {
        Json json = {{"ok", end.status == kSuccess}, {"exit", end.status}};
        if (!options.command.empty()) PutText(json, "command", options.command);
        // Cuts off the program's name, which belongs on the terminal but not in a JSON field. Help
        // and version are then told apart by how the text starts.
        if (end.status != kSuccess) PutText(json, "error", end.text.substr(std::string("trelvik-cli: ").size()));
        else if (end.text.starts_with("Usage: ")) json["help"] = end.text;
        else json["version"] = TRELVIK_VERSION;
        out << DumpLine(json);
    } else if (end.status == kSuccess) {
        out << end.text;
    }
    if (end.status != kSuccess) err << end.text << "\n";
    out.flush();
}

}  // namespace

namespace {

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progressOnTerminal)
{
    // The order decides who handles a command. The instrument and records functions give nullopt
    // for what is not theirs, and "records restore" passes through to Parse, because it needs the
    // radio.
    if (const auto status = RunInstrumentCommand(args, out, err)) return *status;
    if (IsAutotuneCommand(args)) return RunAutotune(args, out, err, progressOnTerminal);
    if (const auto status = RunRecordsCommand(args, out, err)) return *status;
    Options options;
    // Found out before Parse, which may fail at a word to the left of --json.
    options.json = WantsJson(args);
    try {
        if (const auto end = Parse(args, options)) {
            PrintEarlyEnd(*end, options, out, err);
            return end->status;
        }
        // Declared before the Cli so that it is destroyed after it: the jobs reach the simulated
        // radio through links made from it.
        std::unique_ptr<sim::SimRadio> demoRadio;
        if (options.demo) {
            demoRadio = std::make_unique<sim::SimRadio>(sim::Transport::InProcess);
            if (!demoRadio->Start()) {
                PrintEarlyEnd({kInternalError, "trelvik-cli: the simulated radio could not start"}, options, out, err);
                return kInternalError;
            }
        }
        Cli cli(options, out, err, progressOnTerminal, demoRadio.get());
        return cli.Execute();
    } catch (const std::exception& error) {
        // Reported like an early end, so that a script using --json gets an object here as well.
        PrintEarlyEnd({kInternalError, std::string("trelvik-cli: internal error: ") + error.what()}, options, out, err);
        return kInternalError;
    }
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progressOnTerminal)
{
    // No text from an instrument, a profile or a file reaches the terminal raw.
    ShownTextBuffer shownOut(out);
    ShownTextBuffer shownErr(err);
    std::ostream outText(&shownOut);
    std::ostream errText(&shownErr);
    const int status = RunCommand(args, outText, errText, progressOnTerminal);
    // What is still held back is passed on before the buffers go and before the caller acts on the
    // status.
    outText.flush();
    errText.flush();
    return status;
}

}  // namespace trelvik::cli
