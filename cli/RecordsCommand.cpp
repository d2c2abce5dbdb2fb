/*
 * Answers the records commands from the bench's ledger file or the line's server.
 * RunRecordsCommand first finds the command among the global options and returns nothing when the
 * words belong to another handler; otherwise ParseRecords fills an Options and checks which
 * options go together. sync and report then run in their own functions, while list, export, show,
 * diff and check share one path that reads the ledger, or for list the server's records. Listed
 * records are printed one at a time as a table, CSV or JSON. Fail prints an error's words and
 * hands back the exit status to return.
 */
#include "cli/RecordsCommand.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "cli/BlockReport.h"
#include "cli/CliRun.h"
#include "cli/LineReport.h"
#include "cli/RecordKeeping.h"
#include "records/ServerSync.h"
#include "storage/BenchDescription.h"
#include "storage/FileAccess.h"

namespace trelvik::cli {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kRecordsUsage =
    "Usage: trelvik-cli records list [--serial SN] [--kind KIND] [--since DATE] [--json | --csv]\n"
    "       trelvik-cli records show ID [--json]\n"
    "       trelvik-cli records diff ID ID\n"
    "       trelvik-cli records export (--csv | --json) [--serial SN] [--kind KIND] [--since DATE]\n"
    "       trelvik-cli records check\n"
    "       trelvik-cli records restore ID [--port PATH] --serial SN [--force]\n"
    "       trelvik-cli records sync [--server URL]\n"
    "       trelvik-cli records report [--server [URL]] [--since DATE] [--station NAME] -o FILE.html\n"
    "\n"
    "The radio's ledger: every read, write, load-and-write, restore and auto-tune\n"
    "is one record in records.sqlite, beside the backups (docs/records.md).\n"
    "\n"
    "  list      the records, newest first; --json prints one object whose\n"
    "            \"records\" holds them, --csv one line each after a header\n"
    "  show      one record, with its blocks before and after as tables\n"
    "  diff      what differs between the blocks two records ended with: each\n"
    "            power code and voltage per band and level, the pot, any other byte\n"
    "  export    every field of the records (a tune's profile, readings and\n"
    "            instruments too), as CSV or JSON\n"
    "  check     SQLite's integrity check of the file\n"
    "  restore   write the block a record ended with to the radio: a backup of\n"
    "            the radio's block first, then write and read back; refused when\n"
    "            the record is another serial's unless --force. Itself a record.\n"
    "  sync      send the records waiting on this bench to the line's PostgreSQL\n"
    "            server (docs/line.md): each once, by its id; says how many went\n"
    "            and how many wait; a record the server refuses waits with its\n"
    "            words, and so do the later records of its serial\n"
    "  report    the line report, one HTML page with no script: units tuned per\n"
    "            day and station, yield and first-pass yield, each setting's\n"
    "            codes, final error and Cpk, the drift of its mean code, radios\n"
    "            tuned more than once, instruments past their calibration date;\n"
    "            over this bench's records, or the server's with --server\n"
    "\n"
    "  ID        a record's id, or its first 8 or more characters\n"
    "  --serial SN     only this radio's records\n"
    "  --kind KIND     read, write, load-and-write, restore or autotune\n"
    "  --station NAME  report: only this station's records\n"
    "  -o FILE         report: the page's file\n"
    "  --since DATE    records started from DATE on (UTC): 2026-03-01 or\n"
    "                  2026-03-01T08:00\n"
    "  --demo          the records of the simulated radio\n"
    "  --server [URL]  the line's server, a PostgreSQL connection string such as\n"
    "                  postgresql://trelvik@line-db/trelvik; without URL the\n"
    "                  bench file's records.server. list --server lists every\n"
    "                  bench's records the server holds. The password comes\n"
    "                  from ~/.pgpass (or PGPASSFILE), never from the URL.\n"
    "\n"
    "Exit status: 0 done, 2 bad usage (or no such record), 17 the records file\n"
    "cannot be read or fails its check; restore as write, and 18 another\n"
    "radio's block without --force; 23 the line's server cannot be reached,\n"
    "was lost mid-way or failed, 24 it refused the login or holds a newer\n"
    "schema (the records wait on the bench either way).\n";

// The options that take a value, so the command is found among them.
bool TakesValue(const std::string& arg)
{
    // RunRecordsCommand and ParseRecords both rely on this list: an option missing here would have
    // its value taken for the command or an ID. --server is left out because its value is
    // optional, and ParseRecords decides on it separately. --port and --operator are listed so
    // that their values are skipped in the search, though ParseRecords then refuses them.
    return arg == "--port" || arg == "-o" || arg == "--serial" || arg == "--station" || arg == "--operator" ||
           arg == "--kind" || arg == "--since";
}

// ParseRecords fills this from left to right. An empty sub means the command word has not been met
// yet, which decides how --server, --station and -o are read. filter.since holds the parsed time
// and sinceGiven the words as typed, which RunReport hands to the page.
struct Options {
    std::string sub;
    std::vector<std::string> ids;
    records::RecordFilter filter;
    bool json = false;
    bool csv = false;
    bool demo = false;
    bool server = false;         // --server given
    std::string serverUrl;       // its value; empty: the bench file's
    std::string station;         // report --station
    std::string output;          // report -o
    std::string sinceGiven;      // --since as given
};

// An indent of -1 keeps the whole object on one line. By default dump throws on bytes that are not
// UTF-8; the replace handler writes U+FFFD instead, so one odd byte in a record does not end the
// command.
std::string DumpLine(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

std::string Csv(const std::string& text)
{
    // Every field quoted; a field a spreadsheet would take for a formula
    // gets a leading apostrophe.
    std::string field = "\"";
    // The apostrophe goes inside the quotes: =1+1 becomes "'=1+1". Quotes in the text are doubled
    // below, so a"b becomes "a""b", and an empty text gives "".
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) field += '\'';
    for (const char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    return field + "\"";
}

// Text from the file shown on a terminal: control characters as '?'.
std::string Shown(const std::string& text) { return records::ShownField(text); }

// Returns the status it was given, so a caller can print the words and leave in one return
// statement. The hint about --help is added for usage errors alone.
int Fail(std::ostream& err, int status, const std::string& words)
{
    err << "trelvik-cli: records: " << words << "\n";
    if (status == kBadUsage) err << "Try 'trelvik-cli records --help'.\n";
    return status;
}

// Turns a sync fault into the exit status the usage text promises. A malformed server value counts
// as bad usage, and a fault of the bench's own ledger keeps the status of an unreadable records
// file. The faults that break out of the switch share the status for a server that could not be
// reached or failed on the way, as would a fault value not listed here.
int ServerStatus(records::SyncFault fault)
{
    switch (fault) {
    case records::SyncFault::None: return kSuccess;
    case records::SyncFault::BadServer: return kBadUsage;
    case records::SyncFault::Refused:
    case records::SyncFault::NewerSchema: return kServerRefused;
    case records::SyncFault::Ledger: return kNotRecorded;
    case records::SyncFault::Unavailable:
    case records::SyncFault::Unreachable:
    case records::SyncFault::Rejected:
    case records::SyncFault::Stopped:
    case records::SyncFault::Server: break;
    }
    return kServerUnreachable;
}

// --server's value, or the bench file's records.server.
std::optional<std::string> ServerUrl(const Options& options, std::ostream& err, int& status)
{
    // A URL on the command line wins, and the bench file is then not read at all.
    if (!options.serverUrl.empty()) return options.serverUrl;
    const std::string configured = LoadBenchDescription(BenchFile()).recordsServer;
    if (!configured.empty()) return configured;
    // status is written only on this path, so callers test the returned value first and return
    // status when it is empty.
    status = Fail(err, kBadUsage, "no line's server: give --server URL, or set records.server in " + BenchFile().string());
    return std::nullopt;
}

// Sends what waits; the counts on the terminal either way.
int RunSync(const Options& options, std::ostream& out, std::ostream& err)
{
    int status = kSuccess;
    const auto url = ServerUrl(options, err, status);
    if (!url) return status;
    const std::filesystem::path file = LedgerFileFor(options.demo);
    std::error_code missing;
    // The server is settled before this test, so a bench without one gets the usage error even
    // when it has no ledger. With no file there is nothing to send, which counts as success.
    if (!std::filesystem::exists(file, missing)) {
        out << "No records yet (" << file.string() << " does not exist): nothing to send.\n";
        return kSuccess;
    }
    records::LedgerOpen open = records::OpenLedger(file, records::LedgerAccess::Record);
    if (!open.ledger) return Fail(err, kNotRecorded, open.error);
    const records::SyncResult result = records::SyncToServer(*open.ledger, *url);
    // A negative count means the number is not known; the sentence then reads "an unknown number
    // wait". With 1 sent and 2 waiting it is "Sent 1 record to the line's server; 2 wait on this
    // bench."
    const std::string waiting = result.waiting < 0 ? "an unknown number" : std::to_string(result.waiting);
    const std::string counts = "Sent " + std::to_string(result.sent) + (result.sent == 1 ? " record" : " records") +
                               " to the line's server; " + waiting + (result.waiting == 1 ? " waits" : " wait") +
                               " on this bench.";
    // On failure the counts go to the error stream after the details, because some records may
    // have been sent before the fault. On success they go to the normal output.
    if (!result.Ok()) {
        err << "trelvik-cli: records: " << Shown(result.error) << "\n";
        for (const records::RejectedRecord& rejected : result.rejected) {
            err << "  " << rejected.id << " (serial " << Shown(rejected.serial) << "): " << Shown(rejected.error) << "\n";
        }
        if (result.held != 0) {
            err << "  " << result.held << (result.held == 1 ? " later record waits" : " later records wait")
                << " behind them (same serial).\n";
        }
        err << counts << "\n";
        return ServerStatus(result.fault);
    }
    out << counts << "\n";
    return kSuccess;
}

// The line report over the bench's ledger, or the server's records.
int RunReport(const Options& options, std::ostream& out, std::ostream& err)
{
    LineReportOptions report;
    // The page gets the date as typed, while the filter below carries the parsed one that selects
    // the records. The station is not part of the filter; it goes to LineReport through these
    // options.
    report.since = options.sinceGiven;
    report.station = options.station;
    report.today = RecordKeeper::Today();
    report.generated = records::UtcNow();
    records::RecordFilter filter = options.filter;
    // The report works on tune results, so the filter asks for the tune detail that list leaves
    // out.
    filter.withTune = true;
    // Built late because LineReport takes its options at construction, and report.source is known
    // only inside the branches below.
    std::optional<LineReport> page;
    if (options.server) {
        int status = kSuccess;
        const auto url = ServerUrl(options, err, status);
        if (!url) return status;
        const records::ServerRecords fromServer = records::ListFromServer(*url, filter);
        if (!fromServer.Ok()) return Fail(err, ServerStatus(fromServer.fault), Shown(fromServer.error));
        report.source = "the line's server";
        page.emplace(report);
        for (const records::Record& r : fromServer.records) page->Add(r);
    } else {
        const std::filesystem::path file = LedgerFileFor(options.demo);
        report.source = "this bench's ledger, " + file.string();
        page.emplace(report);
        std::error_code missing;
        // A bench without a ledger still gets a page, one with no records in it, rather than an
        // error.
        if (std::filesystem::exists(file, missing)) {
            records::LedgerOpen open = records::OpenLedger(file, records::LedgerAccess::Read);
            if (!open.ledger) return Fail(err, kNotRecorded, open.error);
            std::string error;
            if (!open.ledger->Each(filter, [&](const records::Record& r) { page->Add(r); }, error)) {
                return Fail(err, kNotRecorded, error);
            }
        }
    }
    std::error_code error;
    // The page is written after all records were read, so a ledger or server failure above returns
    // before the output file is touched.
    if (!WriteDestination(options.output, page->Html(), error)) {
        return Fail(err, kCannotSave, "cannot write " + Shown(options.output) + ": " + error.message());
    }
    const LineReport::Yield yields = page->Yields();
    out << "Wrote the line report to " << Shown(options.output) << " (" << yields.units
        << (yields.units == 1 ? " radio" : " radios") << " tuned).\n";
    return kSuccess;
}

}  // namespace

// The JSON form of a record for show and export, and the pattern ListedJson has to follow in names
// and order. An empty end time becomes null, so a reader can tell a record still open from one
// with a date. whole adds the tuning profile and tune detail, for autotune records only.
Json RecordJson(const records::Record& r, bool whole)
{
    Json json = {{"id", r.id},
                 {"serial", r.serial},
                 {"kind", records::KindName(r.kind)},
                 {"started", r.started},
                 {"ended", r.ended.empty() ? Json(nullptr) : Json(r.ended)},
                 {"outcome", r.outcome},
                 {"message", r.message},
                 {"exit", r.exitStatus},
                 {"station", r.station},
                 {"operator", r.operatorName},
                 {"tool_version", r.toolVersion},
                 {"port", r.port},
                 {"block_before", r.blockBefore},
                 {"block_after", r.blockAfter},
                 {"backup_file", r.backupFile},
                 {"report_file", r.reportFile},
                 {"revision", r.revision}};
    // The key is left out when there are no instruments, so readers have to test for it; CsvRow
    // does so with contains.
    if (!r.instruments.empty()) {
        Json instruments = Json::array();
        for (const records::RecordInstrument& i : r.instruments) {
            instruments.push_back({{"role", i.role},
                                   {"resource", i.resource},
                                   {"idn", i.idn},
                                   {"calibration_due", i.calibrationDue.empty() ? Json(nullptr) : Json(i.calibrationDue)}});
        }
        json["instruments"] = instruments;
    }
    if (whole && r.kind == records::RecordKind::Autotune) {
        json["tuning_profile"] = r.tuningProfile;
        // Parsed without exceptions, so that the stored detail nests as real JSON. Text that does
        // not parse, an empty one included, comes back as discarded and is put in as a plain
        // string instead.
        json["tune"] = Json::parse(r.tuneDetail, nullptr, false);
        if (json["tune"].is_discarded()) json["tune"] = r.tuneDetail;
    }
    return json;
}

namespace {

// The names have to stay in the order CsvRow writes its fields: 16 columns for a list, 19 when
// whole adds the last three.
void CsvHeader(bool whole, std::ostream& out)
{
    out << "id,serial,kind,started,ended,outcome,exit,station,operator,tool_version,port,block_before,block_after,"
           "backup_file,report_file,message"
        << (whole ? ",instruments,tuning_profile,tune" : "") << "\r\n";
}

void CsvRow(const records::Record& r, bool whole, std::ostream& out)
{
    out << Csv(r.id) << ',' << Csv(r.serial) << ',' << Csv(std::string(records::KindName(r.kind))) << ','
        << Csv(r.started) << ',' << Csv(r.ended) << ',' << Csv(r.outcome) << ',' << Csv(std::to_string(r.exitStatus))
        << ',' << Csv(r.station) << ',' << Csv(r.operatorName) << ',' << Csv(r.toolVersion) << ',' << Csv(r.port)
        << ',' << Csv(r.blockBefore) << ',' << Csv(r.blockAfter) << ',' << Csv(r.backupFile) << ','
        << Csv(r.reportFile) << ',' << Csv(r.message);
    // The instruments are a list and have one column, so they go in as JSON text, taken from
    // RecordJson to keep the same shape as the JSON output. false is enough there, as the tune
    // fields are written from the record itself. A record without instruments gets an empty field
    // and keeps its column.
    if (whole) {
        const Json json = RecordJson(r, false);
        out << ',' << Csv(json.contains("instruments") ? json["instruments"].dump(-1, ' ', false, Json::error_handler_t::replace) : "")
            << ',' << Csv(r.tuningProfile) << ',' << Csv(r.tuneDetail);
    }
    out << "\r\n";
}

// A JSON string: plain printable ASCII as it is, anything else through
// nlohmann (escapes, U+FFFD for bytes that are not UTF-8).
void JsonString(std::string& out, const std::string& text)
{
    // One byte outside 0x20 to 0x7e, or a quote or backslash, sends the whole text to nlohmann,
    // which also writes the surrounding quotes. Nothing has been added to out by then, so no
    // half-written string is left behind. SN1 takes the short way and becomes "SN1".
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
            out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
        }
    }
    out += '"';
    out += text;
    out += '"';
}

// A listed record's JSON, the same fields as RecordJson(r, false), written
// straight out: a list of 100,000 records is not built as objects first.
std::string ListedJson(const records::Record& r)
{
    // Records with instruments need a nested array and take the ordinary way. For the others, a
    // field added to or renamed in RecordJson has to be changed below too, or records in the same
    // list would differ in shape.
    if (!r.instruments.empty()) return RecordJson(r, false).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string json = "{";
    const auto field = [&](const char* name, const std::string& value) {
        // The text starts as "{", one character long, so the first field gets no comma and the
        // later ones do.
        if (json.size() > 1) json += ',';
        json += '"';
        json += name;
        json += "\":";
        JsonString(json, value);
    };
    field("id", r.id);
    field("serial", r.serial);
    field("kind", std::string(records::KindName(r.kind)));
    field("started", r.started);
    // Null and numbers cannot go through field, which writes quoted strings. They bring their own
    // leading comma, which is right because id has always been written before them.
    if (r.ended.empty()) json += ",\"ended\":null";
    else field("ended", r.ended);
    field("outcome", r.outcome);
    field("message", r.message);
    json += ",\"exit\":" + std::to_string(r.exitStatus);
    field("station", r.station);
    field("operator", r.operatorName);
    field("tool_version", r.toolVersion);
    field("port", r.port);
    field("block_before", r.blockBefore);
    field("block_after", r.blockAfter);
    field("backup_file", r.backupFile);
    field("report_file", r.reportFile);
    json += ",\"revision\":" + std::to_string(r.revision) + "}";
    return json;
}

// The titles sit over the columns that the format in TableRow makes, starting at positions 0, 26,
// 36, 53, 69 and 82. A width changed in one place has to be changed in the other.
constexpr const char* kTableHeader =
    "started                   id        serial           kind            outcome      station / operator\n";

void TableRow(const records::Record& r, std::ostream& out)
{
    char line[512];
    // The id is cut to 8 characters, the shortest form the usage text accepts as an ID, so a
    // listed id can be given to show or diff. The temporary strings behind the c_str calls live
    // until the end of this statement, so the pointers hold while snprintf runs.
    std::snprintf(line, sizeof line, "%-25s %-9s %-16s %-15s %-12s %s / %s\n", r.started.c_str(),
                  r.id.substr(0, 8).c_str(), Shown(r.serial).c_str(), std::string(records::KindName(r.kind)).c_str(),
                  r.Open() ? "OPEN" : Shown(r.outcome).c_str(), Shown(r.station).c_str(), Shown(r.operatorName).c_str());
    out << line;
}

// Returns nothing when the command should run, or the exit status to end with, which is 0 after
// --help. Words are taken from left to right, so --station and -o are accepted only after report,
// and the first bad word ends the parse. Rules about combinations wait until after the loop,
// because --json and the filters may stand before the command word.
std::optional<int> ParseRecords(const std::vector<std::string>& args, Options& options, std::ostream& out,
                                std::ostream& err)
{
    bool commandSeen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> value;
        // Split at the first '=', so a value may hold more of them: --serial=A=B gives the value
        // A=B. Short options are not split.
        if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        if (arg == "--help" || arg == "-h") {
            out << kRecordsUsage;
            return kSuccess;
        }
        if (TakesValue(arg)) {
            if (!value) {
                if (i + 1 == args.size()) return Fail(err, kBadUsage, arg + " needs a value");
                // The next word is the value whatever it starts with, and stepping i keeps it from
                // being read again as an option or ID.
                value = args[++i];
            }
            if (value->empty()) return Fail(err, kBadUsage, arg + " needs a value that is not empty");
            if (arg == "--serial") options.filter.serial = *value;
            else if (arg == "--station" && options.sub == "report") options.station = *value;
            else if (arg == "-o" && options.sub == "report") options.output = *value;
            else if (arg == "--kind") {
                options.filter.kind = records::ParseKind(*value);
                if (!options.filter.kind) {
                    return Fail(err, kBadUsage, "--kind takes read, write, load-and-write, restore or autotune, not '" +
                                                    *value + "'");
                }
            } else if (arg == "--since") {
                options.filter.since = records::ParseSince(*value);
                options.sinceGiven = *value;
                if (!options.filter.since) {
                    return Fail(err, kBadUsage, "--since takes a date such as 2026-03-01 or 2026-03-01T08:00, not '" +
                                                    *value + "'");
                }
            } else {
                // Reached by --port and --operator with any command met here, and by --station and
                // -o unless report came before them.
                return Fail(err, kBadUsage, arg + " does not belong to records " + options.sub);
            }
        } else if (arg == "--server") {
            // Its value is optional: the next word when it is no option and
            // the command is already known.
            options.server = true;
            // In "records --server list" the command is not known yet, so list stays the command.
            // In "records list --server --json" the next word is an option, so serverUrl stays
            // empty and ServerUrl turns to the bench file.
            if (!value && i + 1 < args.size() && !options.sub.empty() && !args[i + 1].starts_with("-")) value = args[++i];
            if (value) {
                if (value->empty()) return Fail(err, kBadUsage, "--server needs a value that is not empty");
                options.serverUrl = *value;
            }
        } else if (arg == "--json") options.json = true;
        else if (arg == "--csv") options.csv = true;
        else if (arg == "--demo") options.demo = true;
        else if (arg.starts_with("-") && arg != "-") return Fail(err, kBadUsage, "unknown option " + arg);
        else if (!commandSeen) commandSeen = true;  // "records"
        else if (options.sub.empty()) options.sub = arg;
        else options.ids.push_back(arg);
    }
    if (options.sub.empty()) return Fail(err, kBadUsage, "no records command given (list, show, diff, export, check, restore, sync, report)");
    if (options.json && options.csv) return Fail(err, kBadUsage, "--json and --csv exclude each other");
    // show needs one ID, diff two and the rest none. The command name is checked before the count,
    // so a mistyped command is named as such instead of drawing a complaint about IDs. restore is
    // not in the list because RunRecordsCommand hands it back before parsing.
    const std::size_t ids = options.sub == "show" ? 1 : options.sub == "diff" ? 2 : 0;
    if (options.sub != "list" && options.sub != "show" && options.sub != "diff" && options.sub != "export" &&
        options.sub != "check" && options.sub != "sync" && options.sub != "report") {
        return Fail(err, kBadUsage, "unknown records command '" + options.sub + "'");
    }
    if (options.ids.size() != ids) {
        return Fail(err, kBadUsage, options.sub + (ids == 0 ? " takes no ID" : ids == 1 ? " needs one ID" : " needs two IDs"));
    }
    // --since is the one filter report takes, so report has its own test. Without these refusals,
    // a filter given to show, diff or check would be silently ignored.
    const bool filters = options.filter.serial || options.filter.kind || options.filter.since;
    if (options.sub == "report") {
        if (options.filter.serial || options.filter.kind || options.json || options.csv) {
            return Fail(err, kBadUsage, "report takes --server, --since, --station and -o");
        }
        if (options.output.empty()) return Fail(err, kBadUsage, "report needs -o FILE.html");
    } else if (filters && options.sub != "list" && options.sub != "export") {
        return Fail(err, kBadUsage, "--serial, --kind and --since belong to list and export");
    }
    if (options.csv && options.sub != "list" && options.sub != "export") return Fail(err, kBadUsage, "--csv belongs to list and export");
    if (options.json && (options.sub == "diff" || options.sub == "check")) {
        return Fail(err, kBadUsage, "--json does not belong to " + options.sub);
    }
    if (options.sub == "export" && !options.json && !options.csv) return Fail(err, kBadUsage, "export needs --csv or --json");
    // The other commands read the bench's ledger alone. RunRecordsCommand counts on this test:
    // past sync and report, a server means list.
    if (options.server && options.sub != "list" && options.sub != "sync" && options.sub != "report") {
        return Fail(err, kBadUsage, "--server belongs to list, sync and report");
    }
    if (options.sub == "sync" && (options.json || options.csv || filters)) {
        return Fail(err, kBadUsage, "sync takes only --server and --demo");
    }
    return std::nullopt;
}

}  // namespace

// An empty result tells the caller that the words are not for this function; a number is the exit
// status of a command that ran here or was refused.
std::optional<int> RunRecordsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    // The command, past the global options and their values.
    std::optional<std::string> command;
    std::optional<std::string> sub;
    // Values have to be stepped over, or they could pass for the command: in "--serial records
    // read" the command is read, not records. The form --serial=SN is a single word and is passed
    // over as an option.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (TakesValue(args[i])) {
            ++i;
            continue;
        }
        if (args[i].starts_with("-") && args[i] != "-") continue;
        if (!command) command = args[i];
        else {
            sub = args[i];
            break;
        }
    }
    // This also holds when no command was found, since an empty optional is not equal to any text.
    if (command != "records") return std::nullopt;
    const bool help = std::find(args.begin(), args.end(), "--help") != args.end();
    // restore writes to a radio and is left to the caller. With --help it stays here, where the
    // usage text covers it.
    if (sub == "restore" && !help) return std::nullopt;
    Options options;
    try {
        if (const auto end = ParseRecords(args, options, out, err)) return *end;
        // These two settle their own server and ledger, so they leave before the shared path
        // below, where a server can only mean list.
        if (options.sub == "sync") return RunSync(options, out, err);
        if (options.sub == "report") return RunReport(options, out, err);
        std::optional<records::ServerRecords> fromServer;
        if (options.server) {
            int status = kSuccess;
            const auto url = ServerUrl(options, err, status);
            if (!url) return status;
            // The server's records are fetched whole before any output, so a server failure leaves
            // no half-printed list.
            options.filter.withTune = false;
            fromServer = records::ListFromServer(*url, options.filter);
            if (!fromServer->Ok()) return Fail(err, ServerStatus(fromServer->fault), Shown(fromServer->error));
        }
        const std::filesystem::path file = LedgerFileFor(options.demo);
        std::error_code missing;
        // show, diff and check are not caught here: they need a ledger, so they go on to
        // OpenLedger and its error. For list and export an absent file is a plain empty result in
        // the chosen format, and the note for the table goes to the error stream.
        if (!fromServer && !std::filesystem::exists(file, missing) && (options.sub == "list" || options.sub == "export")) {
            // No record yet: an empty list.
            if (options.json) out << DumpLine({{"records", Json::array()}});
            else if (options.csv) CsvHeader(options.sub == "export", out);
            else err << "No records yet (" << file.string() << " does not exist).\n";
            return kSuccess;
        }
        // Stays empty when the records came from the server; nothing on that path may use
        // open.ledger.
        records::LedgerOpen open;
        if (!fromServer) {
            open = records::OpenLedger(file, records::LedgerAccess::Read);
            if (!open.ledger) return Fail(err, kNotRecorded, open.error);
        }
        std::string error;
        if (options.sub == "list" || options.sub == "export") {
            const bool whole = options.sub == "export";
            // Set before the records are read, because the filter decides what the ledger fetches.
            options.filter.withTune = whole;
            // The table shows a few fields: only those are read.
            options.filter.summary = !whole && !options.json && !options.csv && !fromServer;
            // Each record goes out as it is read, newest first.
            if (options.json) out << "{\"records\":[";
            else if (options.csv) CsvHeader(whole, out);
            else out << kTableHeader;
            bool first = true;
            // Gives both sources one shape, so the printing below is written once. The ledger can
            // fail part way and sets why; the server's records are already in memory, so that way
            // reports success.
            const auto each = [&](const records::RecordFilter& filter, const std::function<void(const records::Record&)>& take,
                                  std::string& why) {
                if (!fromServer) return open.ledger->Each(filter, take, why);
                for (const records::Record& r : fromServer->records) take(r);
                return true;
            };
            const bool ok = each(
                options.filter,
                [&](const records::Record& r) {
                    if (options.json) {
                        if (!first) out << ',';
                        out << (whole ? RecordJson(r, true).dump(-1, ' ', false, Json::error_handler_t::replace)
                                      : ListedJson(r));
                    } else if (options.csv) {
                        CsvRow(r, whole, out);
                    } else {
                        TableRow(r, out);
                    }
                    first = false;
                },
                error);
            // The array is closed even when reading failed, so the output remains well-formed
            // JSON; the exit status then says that the list is incomplete.
            if (options.json) out << "]}\n";
            if (!ok) return Fail(err, kNotRecorded, error);
        } else if (records::Ledger& ledger = *open.ledger; options.sub == "show") {
            const auto record = ledger.Find(options.ids[0], error);
            // With no ledger fault the ID given did not lead to a record, which is bad usage. Any
            // other value means the file could not be read.
            if (!record) return Fail(err, ledger.LastFault() == records::LedgerFault::None ? kBadUsage : kNotRecorded, error);
            if (options.json) out << DumpLine(RecordJson(*record, true));
            else out << records::RecordText(*record);
        } else if (options.sub == "diff") {
            std::optional<records::Record> pair[2];
            for (int i = 0; i < 2; ++i) {
                // Both records are found before anything is compared, and the first that fails
                // ends the command with the same choice of status as show.
                pair[i] = ledger.Find(options.ids[static_cast<std::size_t>(i)], error);
                if (!pair[i]) {
                    return Fail(err, ledger.LastFault() == records::LedgerFault::None ? kBadUsage : kNotRecorded, error);
                }
            }
            const auto diff = records::RecordsDiffText(*pair[0], *pair[1], error);
            if (!diff) return Fail(err, kBadUsage, error);
            out << *diff;
        } else {
            // Only check is left here, as ParseRecords lets no other command through. error means
            // the check could not run; what it found comes back as lines.
            const std::vector<std::string> lines = ledger.Check(error);
            if (!error.empty()) return Fail(err, kNotRecorded, error);
            for (const std::string& line : lines) out << Shown(line) << "\n";
            // SQLite answers a sound file with the single line ok. The lines are printed first, so
            // the findings are on the terminal before the failure.
            if (lines.size() != 1 || lines.front() != "ok") return Fail(err, kNotRecorded, "the records file fails SQLite's integrity check");
        }
        out.flush();
        return kSuccess;
    } catch (const std::exception& error) {
        // Exceptions from parsing, reading or printing end here as an exit status rather than
        // leaving the function.
        return Fail(err, kInternalError, std::string("internal error: ") + error.what());
    }
}

}  // namespace trelvik::cli
