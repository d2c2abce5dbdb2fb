/*
 * Runs a SCPI session on one instrument, as a prompt or as a fixed list of texts for a script.
 * RunScpi parses the resource name, opens a Link and hands it to Console or Queries, which both
 * pass their lines through Send. Send reads a reply after a query and drains the error queue after
 * a command. During an exchange the interruption hook can cancel the transport from another
 * thread, so Link guards the transport's replacement with a mutex. Console opens a cancelled link
 * again and goes on, whereas Queries ends.
 */
#include "cli/ScpiConsole.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <variant>

#include "cli/InstrumentCommands.h"
#include "cli/Interrupts.h"
#include "cli/LineReader.h"
#include "instruments/Resource.h"
#include "instruments/Scpi.h"
#include "instruments/Transport.h"

namespace trelvik::cli {

// The 2000 repeats the default in ScpiRequest, and 129, 130 and 143 are the statuses set in
// Interrupts.cpp, so a change there is needed here too.
const char* const kScpiHelp =
    "Usage: trelvik-cli scpi RESOURCE [--timeout MS]\n"
    "   or: trelvik-cli scpi RESOURCE --query TEXT [--query TEXT]... [--timeout MS] [--json]\n"
    "\n"
    "A SCPI console on the instrument at RESOURCE (a VISA resource name). Its\n"
    "*IDN? is shown on connecting; a line ending in '?' is a query, whose reply\n"
    "is printed; after any other line (a command) the instrument's error queue\n"
    "(SYST:ERR?) is read until it has no error, and each error is printed.\n"
    "On a terminal, lines are edited with the cursor keys, Home, End, Ctrl+A,\n"
    "Ctrl+E, Ctrl+K, Ctrl+U, Ctrl+W, and Up and Down recall the lines entered.\n"
    "Ctrl+C during a query stops it and returns to the prompt; Ctrl+C or Ctrl+D\n"
    "at the prompt, 'quit' or 'exit' end the console (status 0).\n"
    "\n"
    "  --query TEXT          send TEXT instead of opening the console: a query's\n"
    "                        reply is printed on a line of its own, a command's\n"
    "                        errors fail it (13); repeatable, sent in order\n"
    "  --timeout MS          each exchange's time-out, and the connection's (2000)\n"
    "  --json                with --query: one JSON object on standard output\n"
    "\n"
    "Text from the instrument is shown with its control characters escaped.\n"
    "\n"
    "Exit status: 0 done, 2 bad usage, 11 unreachable or the link lost,\n"
    "12 silent, 13 an error in the instrument's queue, 14 malformed answer;\n"
    "129, 130, 143 interrupted (--query).\n";

namespace {

namespace in = trelvik::instruments;
using Json = nlohmann::ordered_json;

// The last character decides, so trailing blanks must be trimmed first. Console does so; Queries
// passes its texts as given.
bool IsQuery(const std::string& line)
{
    return !line.empty() && line.back() == '?';
}

std::string Trim(const std::string& text)
{
    // "  *IDN?\r\n" gives first 2 and last 6, so five characters are kept. A text of blanks alone
    // gives an empty string.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Rebuilds the queue's own notation, for example -113,"Undefined header".
std::string ErrorText(const in::InstrumentError& error)
{
    return std::to_string(error.code) + ",\"" + error.words + "\"";
}

// The link, opened afresh after an exchange was stopped (a cancelled link
// stays cancelled), and stopped by an interruption while one is under way.
class Link {
public:
    Link(const in::Resource& resource, std::chrono::milliseconds timeout) : resource_(resource), timeout_(timeout) {}

    bool Open(std::string& error)
    {
        // Opened before the lock is taken, so Stop need not wait for a connection that may last
        // until the time-out.
        in::OpenResult opened = in::OpenTransport(resource_, in::SerialSettings{}, timeout_);
        std::lock_guard lock(mutex_);
        transport_ = std::move(opened.transport);
        if (!transport_) error = opened.error;
        // The port is built on this transport, so each new transport needs a new port.
        if (transport_) port_ = std::make_unique<in::ScpiPort>(*transport_);
        return transport_ != nullptr;
    }
    // Valid only after a successful Open; before that there is no port to dereference.
    in::ScpiPort& Port() { return *port_; }
    // False before the first Open. After Stop it stays true until Open puts a new transport in
    // place.
    bool Stopped() const { return transport_ && transport_->Cancelled(); }
    // From the interruption's thread.
    void Stop()
    {
        std::lock_guard lock(mutex_);
        if (transport_) transport_->Cancel();
    }

private:
    in::Resource resource_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;  // the transport's replacement against Stop
    std::unique_ptr<in::Transport> transport_;
    // Declared after the transport, so that it is destroyed before it.
    std::unique_ptr<in::ScpiPort> port_;
};

struct Exchange {
    in::InstrumentOutcome outcome = in::Value{};
    std::string reply;                        // a query's
    std::vector<in::InstrumentError> errors;  // a command's, from the queue
};

// For a command, success means that it was sent and the queue could be read; errors found there
// are in `errors`, not in the outcome. Callers must check both.
Exchange Send(in::ScpiPort& port, const std::string& line, std::chrono::milliseconds timeout)
{
    Exchange exchange;
    if (IsQuery(line)) {
        exchange.outcome = port.Query(line, timeout, exchange.reply);
        return exchange;
    }
    exchange.outcome = port.Send(line, timeout);
    // The queue is not read when the command could not be sent.
    if (!std::holds_alternative<in::Value>(exchange.outcome)) return exchange;
    in::InstrumentOutcome failure = in::Value{};
    exchange.errors = port.DrainErrors(timeout, &failure);
    exchange.outcome = failure;
    return exchange;
}

// Reads, sends and prints until the input ends, an exit word comes, a terminating signal arrives
// or the link cannot be opened again. Instrument errors are printed and do not change the exit
// status.
int Console(const ScpiRequest& request, Link& link, std::ostream& out, std::ostream& err)
{
    const std::unique_ptr<LineReader> reader = StandardInputReader();
    std::string idn;
    // A failed identification does not end the console; its outcome is shown in place of the name.
    const in::InstrumentOutcome identity = link.Port().Identify(request.timeout, idn);
    if (std::holds_alternative<in::Value>(identity)) {
        out << "Connected to " << request.resource << ": " << idn << "\n";
    } else {
        out << "Connected to " << request.resource << "; *IDN?: " << in::Describe(identity) << "\n";
    }
    if (reader->Interactive()) out << "A line ending in '?' is a query; Ctrl+D, 'quit' or 'exit' ends.\n";
    out.flush();
    for (;;) {
        if (!Interrupted() && link.Stopped()) {
            // An interruption the exchange missed: the link is opened again.
            std::string error;
            if (!link.Open(error)) {
                err << "trelvik-cli: " << request.resource << ": " << error << "\n";
                return kInstrumentUnreachable;
            }
        }
        std::string line;
        // The Linux reader writes its prompt straight to the file descriptor, so buffered output
        // would otherwise appear after it.
        out.flush();
        err.flush();
        const LineReader::Got got = reader->Read("scpi> ", line);
        if (got != LineReader::Got::Line) {
            // Ctrl+C or Ctrl+D at the prompt ends the console as asked;
            // SIGTERM or SIGHUP with their statuses.
            const Interruption interruption = Interrupted();
            // SIGTERM returns 143, while SIGINT, Ctrl+D and the end of a piped input return 0.
            return interruption && interruption.status != 130 ? interruption.status : 0;
        }
        line = Trim(line);
        if (line.empty()) continue;
        reader->Remember(line);
        if (line == "quit" || line == "exit") return 0;

        // The hook is set for the exchange alone, so a signal at the prompt does not cancel the
        // link.
        OnInterrupt([&link] { link.Stop(); });
        const Exchange exchange = Send(link.Port(), line, request.timeout);
        OnInterrupt([] {});
        // Checked before the outcome is looked at, so a stopped exchange is not also reported as
        // an instrument fault.
        if (const Interruption interruption = Interrupted()) {
            if (interruption.status != 130) return interruption.status;  // SIGTERM, SIGHUP: the console ends
            out << "(stopped by " << interruption.name << ")\n";
            // Without this the next read would see the old interruption and end the console.
            ForgetInterruption();
            std::string error;
            if (!link.Open(error)) {
                out.flush();
                err << "trelvik-cli: " << request.resource << ": " << error << "\n";
                return kInstrumentUnreachable;
            }
            continue;
        }
        if (IsQuery(line) && std::holds_alternative<in::Value>(exchange.outcome)) out << exchange.reply << "\n";
        // Printed before the outcome, so errors already read are shown even when reading the queue
        // then failed.
        for (const in::InstrumentError& error : exchange.errors) out << "error " << ErrorText(error) << "\n";
        if (!std::holds_alternative<in::Value>(exchange.outcome)) {
            out << (IsQuery(line) ? "" : "SYST:ERR? ") << in::Describe(exchange.outcome) << "\n";
            // Only a lost link is opened again here; after other failures the same link is kept.
            // The failed line is not sent again.
            if (std::holds_alternative<in::LinkLost>(exchange.outcome)) {
                std::string error;
                if (!link.Open(error)) {
                    out.flush();
                    err << "trelvik-cli: " << request.resource << ": " << error << "\n";
                    return kInstrumentUnreachable;
                }
                out << "(connected again)\n";
            }
        }
    }
}

// Sends the texts in order and stops at the first failure, so later ones may depend on earlier
// ones. The failed exchange is still listed in the JSON, an interrupted one is not.
int Queries(const ScpiRequest& request, Link& link, std::ostream& out, std::ostream& err)
{
    OnInterrupt([&link] { link.Stop(); });
    // Removes the hook on every way out, since it refers to a Link owned by RunScpi.
    struct Unhook {
        ~Unhook() { OnInterrupt([] {}); }
    } unhook;
    Json replies = Json::array();
    int status = 0;
    std::string message;
    for (const std::string& query : request.queries) {
        const Exchange exchange = Send(link.Port(), query, request.timeout);
        if (Interrupted()) break;
        Json item = {{"sent", query}};
        if (IsQuery(query) && std::holds_alternative<in::Value>(exchange.outcome)) {
            item["reply"] = exchange.reply;
            if (!request.json) out << exchange.reply << "\n";
        }
        if (!exchange.errors.empty()) {
            Json errors = Json::array();
            for (const in::InstrumentError& error : exchange.errors) errors.push_back(ErrorText(error));
            item["errors"] = errors;
            status = kInstrumentFault;
            message = query + ": the instrument reports " + ErrorText(exchange.errors.front());
        }
        if (!std::holds_alternative<in::Value>(exchange.outcome)) {
            // Replaces the status and message set for queue errors above when the exchange itself
            // failed too.
            status = InstrumentStatus(exchange.outcome);
            message = query + ": " + in::Describe(exchange.outcome);
        }
        replies.push_back(std::move(item));
        if (status != 0) break;
    }
    // An interruption outranks whatever status the loop left.
    if (const Interruption interruption = Interrupted()) {
        status = interruption.status;
        message = "Interrupted by " + interruption.name + ".";
    }
    TakeLastWords();
    if (request.json) {
        Json json = {{"command", "scpi"}, {"ok", status == 0}, {"exit", status}, {"resource", request.resource}};
        json["exchanges"] = std::move(replies);
        if (status != 0) json["error"] = message;
        // Instrument text may not be valid UTF-8; the replace handler substitutes such bytes,
        // where the default would throw.
        out << json.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    }
    // Flushed before the error is written, so the two keep their order on a shared terminal.
    out.flush();
    if (status != 0) err << "trelvik-cli: " << message << "\n";
    err.flush();
    return status;
}

}  // namespace

// A name that does not parse and a link that does not open both give kInstrumentUnreachable. With
// --json the failure is also an object on `out`, without an "exchanges" member.
int RunScpi(const ScpiRequest& request, std::ostream& out, std::ostream& err)
{
    const in::ResourceParse parse = in::ParseResource(request.resource);
    Link link(parse.resource, request.timeout);
    std::string error;
    // Open is not tried on a name that failed to parse, and the message then comes from the
    // parser.
    if (!parse.ok || !link.Open(error)) {
        const std::string message = request.resource + ": " + (parse.ok ? error : parse.error);
        if (request.json) {
            const Json json = {{"command", "scpi"},        {"ok", false},     {"exit", kInstrumentUnreachable},
                               {"resource", request.resource}, {"error", message}};
            out << json.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
            out.flush();
        }
        err << "trelvik-cli: " << message << "\n";
        err.flush();
        return kInstrumentUnreachable;
    }
    return request.queries.empty() ? Console(request, link, out, err) : Queries(request, link, out, err);
}

}  // namespace trelvik::cli
