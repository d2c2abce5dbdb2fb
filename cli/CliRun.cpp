#include "cli/CliRun.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>

#include "cli/BlockReport.h"
#include "jobs/Jobs.h"
#include "jobs/RadioSession.h"
#include "model/BlockFile.h"
#include "version/Version.h"
#include "storage/BackupStore.h"
#include "storage/Transcript.h"
#include "ui/FrameTranscript.h"
#include "ui/PortMessages.h"
#include "ui/Texts.h"


namespace trelvik::cli {
namespace {

constexpr const char* kUsage =
    "Usage: trelvik-cli [OPTIONS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Reads, backs up, restores and switches off a UHF radio on its USB serial\n"
    "bridge, with the same frames, tries and time-outs as the Trelvik window.\n"
    "\n"
    "Commands:\n"
    "  ping                  is a radio there (Ping)\n"
    "  read [-o FILE]        read the tuning block and leave tuning mode again;\n"
    "                        prints it, saves a backup, and FILE too when given\n"
    "  write FILE [--verify] write the block in FILE (a backup or a saved block)\n"
    "                        after a read that proves the radio answers;\n"
    "                        --verify reads it back and fails on any difference\n"
    "  tx-off                switch the radio's test transmitter off\n"
    "\n"
    "Options:\n"
    "  --port PATH           use this serial device instead of the USB lookup\n"
    "  --json                print one JSON object on standard output\n"
    "  --trace               print every frame on standard error\n"
    "  --version             print the version and exit\n"
    "  --help                print this help and exit\n"
    "\n"
    "Exit status: 0 success, 2 bad usage, 3 no device, 4 radio silent,\n"
    "5 radio refused, 6 verify mismatch, 7 bad file, 8 cannot save a file,\n"
    "9 radio in use by another Trelvik program.\n";

struct Options {
    std::string command;
    std::string port;
    std::string file;        // write: the block to write; read: -o
    bool json = false;
    bool trace = false;
    bool verify = false;
};

// Plain words for a terminal: the window's "\r\n" line breaks become "\n".
std::string Plain(std::string text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') continue;
        out += text[i];
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::optional<int> Parse(const std::vector<std::string>& args, Options& options, std::ostream& out, std::ostream& err)
{
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return kSuccess;
        }
        if (arg == "--version") {
            out << "trelvik-cli " << TRELVIK_VERSION << "\n";
            return kSuccess;
        }
        if (arg == "--json") options.json = true;
        else if (arg == "--trace") options.trace = true;
        else if (arg == "--verify") options.verify = true;
        else if (arg == "--port" || arg == "-o") {
            if (i + 1 == args.size() || args[i + 1].empty()) {
                err << "trelvik-cli: " << arg << " needs a value\n";
                return kBadUsage;
            }
            (arg == "--port" ? options.port : options.file) = args[++i];
            if (arg == "-o") positional.push_back("\x01-o");
        } else if (arg.starts_with("--port=")) {
            options.port = arg.substr(7);
        } else if (arg.starts_with("-") && arg != "-") {
            err << "trelvik-cli: unknown option " << arg << "\n" << "Try 'trelvik-cli --help'.\n";
            return kBadUsage;
        } else {
            positional.push_back(arg);
        }
    }
    const bool hasO = std::erase(positional, std::string("\x01-o")) > 0;
    if (positional.empty()) {
        err << "trelvik-cli: no command given\nTry 'trelvik-cli --help'.\n";
        return kBadUsage;
    }
    options.command = positional.front();
    positional.erase(positional.begin());
    auto misuse = [&](const char* why) {
        err << "trelvik-cli: " << options.command << ": " << why << "\nTry 'trelvik-cli --help'.\n";
        return kBadUsage;
    };
    if (options.command == "ping" || options.command == "tx-off") {
        if (!positional.empty() || hasO) return misuse("takes no arguments");
    } else if (options.command == "read") {
        if (!positional.empty()) return misuse("takes no arguments but -o FILE");
    } else if (options.command == "write") {
        if (hasO) return misuse("-o belongs to read");
        if (positional.size() != 1) return misuse("needs exactly one FILE");
        options.file = positional.front();
    } else {
        err << "trelvik-cli: unknown command " << options.command << "\nTry 'trelvik-cli --help'.\n";
        return kBadUsage;
    }
    if (options.verify && options.command != "write") return misuse("--verify belongs to write");
    return std::nullopt;
}

class NoProgress final : public JobReport {
public:
    void OnJobProgress(JobProgress) override {}
};

struct Outcome {
    int status = kSuccess;
    std::string message;  // for standard error, and "error" in JSON
};

Outcome FromExchange(const JobResult& result, const std::string& what)
{
    const ExchangeResult& exchange = result.exchange;
    const std::string command(CommandInfo(result.failedAt).name);
    switch (exchange.outcome) {
    case ExchangeOutcome::Refused: {
        char code[16];
        std::snprintf(code, sizeof code, "0x%04X", unsigned{exchange.refusal});
        return {kRadioRefused, what + "\nThe radio refused " + command + " (error code " + code + ")."};
    }
    case ExchangeOutcome::OtherReply:
        return {kRadioRefused, what + "\nThe radio answered " + command + " with reply code " +
                                   std::to_string(exchange.reply) + "."};
    case ExchangeOutcome::LineLost:
        return {kNoDevice, what + "\nThe radio's port went away during " + command + " (unplugged?)."};
    case ExchangeOutcome::Cancelled: return {kRadioSilent, what + "\nStopped."};
    case ExchangeOutcome::NoReply:
    case ExchangeOutcome::Acknowledged: break;
    }
    return {kRadioSilent, what + "\nThe radio did not answer " + command + " (" + std::to_string(exchange.tries) +
                              " tries)."};
}

std::string FailureWords(const JobResult& result)
{
    switch (result.failedAt) {
    case Command::Ping: return Plain(text::CheckRadio);
    case Command::ReadBlock: return Plain(text::ReadError3);
    case Command::WriteBlock: return Plain(text::WriteError3);
    default: return "The radio did not do what was asked.";
    }
}

class Cli {
public:
    Cli(const Options& options, std::ostream& out, std::ostream& err, bool terminal)
        : options_(options), out_(out), err_(err),
          transcript_(TranscriptDirectory(), options.trace ? stderr : nullptr),
          // Frames to the transcript (and with --trace to standard error), and
          // the commands as progress on a terminal.
          frameLog_(transcript_, ProgressTo(terminal && !options.trace && !options.json ? &err : nullptr)),
          session_(image_, SessionSettings(options))
    {
        session_.SetFrameObserver(&frameLog_);
        transcript_.OnFailure([this](const std::string& words) { err_ << "trelvik-cli: " << words << "\n"; });
        transcript_.Line("job", "trelvik-cli " + options.command + (options.port.empty() ? "" : " --port " + options.port));
    }

    int Execute()
    {
        Outcome outcome;
        if (options_.command == "ping") outcome = Ping();
        else if (options_.command == "read") outcome = Read();
        else if (options_.command == "write") outcome = Write();
        else outcome = TxOff();
        Finish(outcome);
        return outcome.status;
    }

private:
    static std::function<void(std::string_view)> ProgressTo(std::ostream* progress)
    {
        if (progress == nullptr) return {};
        return [progress](std::string_view command) { *progress << "  " << command << "\n" << std::flush; };
    }

    static RadioSession::Settings SessionSettings(const Options& options)
    {
        RadioSession::Settings settings;
        settings.port.fixedPath = options.port;
        // A radio a Trelvik window is tuning is not this command's to touch.
        settings.port.lockRadio = true;
        return settings;
    }

    // Runs one job on this thread; nullopt (with outcome set) when the link
    // could not be opened.
    std::optional<JobResult> RunJob(const std::function<JobResult(RadioSession&)>& job, Outcome& outcome)
    {
        auto result = RunBlocking(session_, job);
        if (!result) {
            const OpenFailure failure = session_.LastOpenFailure();
            outcome = {failure.reason == OpenFailure::Reason::InUse ? kInUse : kNoDevice,
                       Plain(NoDeviceMessage(failure))};
        }
        return result;
    }

    Outcome Ping()
    {
        Outcome outcome;
        auto result = RunJob(
            [this](RadioSession& s) {
                port_ = s.Link().DevicePath();
                const ExchangeResult ping = s.SendAndAwait(Command::Ping);
                return ping.Acknowledged() ? JobResult::Completed() : JobResult::Failed(Command::Ping, ping);
            },
            outcome);
        if (result && !result->completed) outcome = FromExchange(*result, Plain(text::CheckRadio));
        if (outcome.status == kSuccess) outcome.message = "A radio answers on " + port_ + ".";
        return outcome;
    }

    // Ping, EnterTuningMode, ReadBlock, and ExitTuningMode whenever tuning
    // mode was entered, so the radio is left as it was found.
    JobResult ReadAndLeave(RadioSession& s)
    {
        const JobResult read = ReadJob(s);
        port_ = s.Link().DevicePath();
        const bool entered = read.completed || read.failedAt == Command::ReadBlock;
        if (entered) LeaveTuningMode(s);
        return read;
    }

    Outcome Read()
    {
        Outcome outcome;
        auto result = RunJob([this](RadioSession& s) { return ReadAndLeave(s); }, outcome);
        if (!result) return outcome;
        if (!result->completed) return FromExchange(*result, FailureWords(*result));
        block_ = image_.Block();
        if (!SaveBackupOf(*block_, outcome)) return outcome;
        if (!options_.file.empty()) {
            BlockFile file{*block_, IsoLocalTime(std::chrono::system_clock::now()), port_, TRELVIK_VERSION};
            std::error_code error;
            if (!ReplaceFile(PathFromUtf8(options_.file), FormatBlockFile(file), error)) {
                return {kCannotSave, "Cannot write " + options_.file + ": " + error.message()};
            }
            saved_ = options_.file;
        }
        outcome.message = "Read the tuning block from " + port_ + ".";
        return outcome;
    }

    Outcome Write()
    {
        // The file first: nothing is sent for a file that cannot be written.
        std::error_code error;
        const auto checked = LoadBlockFile(PathFromUtf8(options_.file), error);
        if (!checked) return {kBadFile, "Cannot read " + options_.file + ": " + error.message()};
        const BlockFileResult& loaded = *checked;
        if (loaded.error != BlockFileError::None) {
            return {kBadFile, "Cannot write " + options_.file + ": " + DescribeBlockFileError(loaded) + "."};
        }

        Outcome outcome;
        std::optional<TuningBlock> before;
        VerifyResult verify;
        auto result = RunJob(
            [&](RadioSession& s) {
                const JobResult read = ReadAndLeaveOnFailure(s);
                if (!read.completed) return read;
                before = image_.Block();
                image_.SetBlock(loaded.file.block);
                NoProgress report;
                return WriteJob(s, loaded.file.block, report, options_.verify ? &verify : nullptr);
            },
            outcome);
        if (before) {
            Outcome saveOutcome;
            SaveBackupOf(*before, saveOutcome);  // the block the write replaces; a failure is said, not fatal
            if (saveOutcome.status != kSuccess) err_ << "trelvik-cli: " << saveOutcome.message << "\n";
        }
        if (!result) return outcome;
        if (verify.ran && !verify.Matches()) {
            if (verify.readBack.Acknowledged()) {
                return {kVerifyMismatch, "The radio holds another block than was written: " + verify.Describe() +
                                             ".\nThe radio stays in tuning mode: write again."};
            }
            return FromExchange(*result, "The block was written but could not be read back to verify it.");
        }
        if (!result->completed) return FromExchange(*result, FailureWords(*result));
        block_ = loaded.file.block;
        outcome.message = options_.verify ? "Wrote " + options_.file + " to " + port_ + " and read it back: the same."
                                          : "Wrote " + options_.file + " to " + port_ + ".";
        return outcome;
    }

    JobResult ReadAndLeaveOnFailure(RadioSession& s)
    {
        const JobResult read = ReadJob(s);
        port_ = s.Link().DevicePath();
        if (!read.completed && read.failedAt == Command::ReadBlock) LeaveTuningMode(s);
        return read;
    }

    Outcome TxOff()
    {
        Outcome outcome;
        auto result = RunJob([this](RadioSession& s) {
            port_ = s.Link().DevicePath();
            return TransmitOffOnCloseJob(s);
        }, outcome);
        if (result && !result->completed) {
            outcome = FromExchange(*result, "The radio did not confirm that its transmitter is off: it may still be "
                                            "transmitting. Switch the radio off to stop it.");
        }
        if (outcome.status == kSuccess) outcome.message = "The radio's test transmitter is off.";
        return outcome;
    }

    bool SaveBackupOf(const TuningBlock& block, Outcome& outcome)
    {
        std::error_code error;
        const auto path = SaveBackup(block, port_, std::chrono::system_clock::now(), error);
        if (!path) {
            outcome = {kCannotSave, "Cannot save the backup in " + Utf8FromPath(BackupDirectory()) + ": " + error.message()};
            return false;
        }
        backup_ = Utf8FromPath(*path);
        transcript_.Line("note", "backup " + backup_);
        return true;
    }

    void Finish(const Outcome& outcome)
    {
        transcript_.Line("job", options_.command + ": " + (outcome.status == kSuccess ? "done" : "failed, status " + std::to_string(outcome.status)));
        if (options_.json) {
            std::ostringstream json;
            json << "{\"command\": " << JsonString(options_.command) << ", \"ok\": " << (outcome.status == kSuccess ? "true" : "false")
                 << ", \"exit\": " << outcome.status << ", \"port\": " << JsonString(port_);
            if (outcome.status != kSuccess) json << ", \"error\": " << JsonString(outcome.message);
            if (block_) json << ", \"block\": " << BlockJson(*block_);
            if (!backup_.empty()) json << ", \"backup\": " << JsonString(backup_);
            if (!saved_.empty()) json << ", \"file\": " << JsonString(saved_);
            if (options_.command == "write") json << ", \"verified\": " << (options_.verify && outcome.status == kSuccess ? "true" : "false");
            json << "}\n";
            out_ << json.str();
        } else if (outcome.status == kSuccess) {
            if (block_ && options_.command == "read") {
                out_ << "block " << BlockToHex(*block_) << "\n\n" << BlockTable(*block_);
            }
            err_ << outcome.message << "\n";
            if (!backup_.empty()) err_ << "Backup: " << backup_ << "\n";
        }
        if (outcome.status != kSuccess) err_ << "trelvik-cli: " << outcome.message << "\n";
        out_.flush();
    }

    const Options& options_;
    std::ostream& out_;
    std::ostream& err_;
    ParameterImage image_;
    Transcript transcript_;
    FrameTranscript frameLog_;
    RadioSession session_;
    std::string port_;
    std::optional<TuningBlock> block_;
    std::string backup_;
    std::string saved_;
};

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progressOnTerminal)
{
    Options options;
    if (const auto status = Parse(args, options, out, err)) return *status;
    Cli cli(options, out, err, progressOnTerminal);
    return cli.Execute();
}

}  // namespace trelvik::cli
