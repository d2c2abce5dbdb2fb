// The line's server over libpq. Every value goes as a parameter of
// PQexecParams; the only SQL sent as text is this file's fixed statements.

#include <libpq-fe.h>

#include <memory>
#include <optional>

#include "records/ServerSync.h"

namespace trelvik::records {
namespace {

// Taken (per transaction) while the schema is looked at and brought forward,
// so benches that start at once on an empty database create it once.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7310582163617391)";

// Step i takes the server's schema from version i to i+1.
const char* const kServerMigrations[] = {
    // 1: every bench's records and the instruments a tune read.
    "CREATE TABLE trelvik_records ("
    " id text PRIMARY KEY,"
    " serial text NOT NULL,"
    " kind text NOT NULL,"
    " started text NOT NULL,"
    " ended text,"
    " outcome text NOT NULL,"
    " message text NOT NULL,"
    " exit_status integer NOT NULL,"
    " station text NOT NULL,"
    " operator text NOT NULL,"
    " tool_version text NOT NULL,"
    " port text NOT NULL,"
    " block_before text NOT NULL,"
    " block_after text NOT NULL,"
    " backup_file text NOT NULL,"
    " report_file text NOT NULL,"
    " tuning_profile text NOT NULL,"
    " tune_detail text NOT NULL,"
    " revision bigint NOT NULL,"
    " received timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX trelvik_records_by_started ON trelvik_records (started);"
    "CREATE INDEX trelvik_records_by_serial ON trelvik_records (serial, started);"
    "CREATE INDEX trelvik_records_by_station ON trelvik_records (station, started);"
    "CREATE TABLE trelvik_record_instruments ("
    " record_id text NOT NULL REFERENCES trelvik_records (id) ON DELETE CASCADE,"
    " role text NOT NULL,"
    " resource text NOT NULL,"
    " idn text NOT NULL,"
    " calibration_due text NOT NULL,"
    " PRIMARY KEY (record_id, role));",
};
static_assert(std::size(kServerMigrations) == kServerSchemaVersion);

constexpr const char* kColumns =
    "id, serial, kind, started, ended, outcome, message, exit_status, station, operator, tool_version, port, "
    "block_before, block_after, backup_file, report_file, tuning_profile, tune_detail, revision";

// A newer revision replaces the server's copy; an older or the same one
// (a record sent again) changes nothing.
constexpr const char* kUpsert =
    "INSERT INTO trelvik_records (id, serial, kind, started, ended, outcome, message, exit_status, station, "
    "operator, tool_version, port, block_before, block_after, backup_file, report_file, tuning_profile, "
    "tune_detail, revision) VALUES ($1, $2, $3, $4, $5, $6, $7, $8::integer, $9, $10, $11, $12, $13, $14, $15, "
    "$16, $17, $18, $19::bigint) "
    "ON CONFLICT (id) DO UPDATE SET serial = EXCLUDED.serial, kind = EXCLUDED.kind, started = EXCLUDED.started, "
    "ended = EXCLUDED.ended, outcome = EXCLUDED.outcome, message = EXCLUDED.message, "
    "exit_status = EXCLUDED.exit_status, station = EXCLUDED.station, operator = EXCLUDED.operator, "
    "tool_version = EXCLUDED.tool_version, port = EXCLUDED.port, block_before = EXCLUDED.block_before, "
    "block_after = EXCLUDED.block_after, backup_file = EXCLUDED.backup_file, report_file = EXCLUDED.report_file, "
    "tuning_profile = EXCLUDED.tuning_profile, tune_detail = EXCLUDED.tune_detail, revision = EXCLUDED.revision, "
    "received = now() WHERE trelvik_records.revision < EXCLUDED.revision";

constexpr std::size_t kBatch = 200;

struct ConnCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultCloser {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
using Result = std::unique_ptr<PGresult, ResultCloser>;

// libpq's words on one line.
std::string OneLine(const char* text)
{
    std::string line;
    for (const char* c = text == nullptr ? "" : text; *c != '\0'; ++c) line += *c == '\n' ? ' ' : *c;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

struct Failure {
    SyncFault fault = SyncFault::None;
    std::string error;
};

constexpr const char* kWait = " The records wait on this bench.";

class Server {
public:
    explicit Server(const std::string& connection) : connection_(connection) {}

    std::optional<Failure> Connect()
    {
        char* parseError = nullptr;
        PQconninfoOption* options = PQconninfoParse(connection_.c_str(), &parseError);
        if (options == nullptr) {
            Failure failure{SyncFault::BadServer,
                            "The line's server's connection string cannot be used (" + OneLine(parseError) + ")."};
            PQfreemem(parseError);
            return failure;
        }
        bool password = false;
        for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
            if (std::string_view(option->keyword) == "password" && option->val != nullptr && option->val[0] != '\0') {
                password = true;
            }
        }
        PQconninfoFree(options);
        if (password) {
            return Failure{SyncFault::BadServer, "The line's server's connection string holds a password: leave it "
                                                 "out and put it in ~/.pgpass (or the file PGPASSFILE names)."};
        }
        const std::string timeout = std::to_string(kConnectTimeoutSeconds);
        // The connection string comes last and is expanded: what it says wins.
        const char* const keys[] = {"connect_timeout", "fallback_application_name", "client_encoding", "dbname",
                                    nullptr};
        const char* const values[] = {timeout.c_str(), "trelvik", "UTF8", connection_.c_str(), nullptr};
        conn_.reset(PQconnectdbParams(keys, values, 1));
        if (conn_ && PQstatus(conn_.get()) == CONNECTION_OK) {
            // The server's notices ("already exists, skipping", shutdown
            // warnings) are not for the bench's terminal.
            PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);
            return std::nullopt;
        }
        const std::string why = conn_ ? OneLine(PQerrorMessage(conn_.get())) : "out of memory";
        conn_.reset();
        // Did a server answer at all? Then it refused this login.
        switch (PQpingParams(keys, values, 1)) {
        case PQPING_OK:
            return Failure{SyncFault::Refused, "The line's server refused the login (" + why +
                                                   "): check the role and database in the connection string, the "
                                                   "server's pg_hba.conf and the password in ~/.pgpass." + kWait};
        case PQPING_NO_ATTEMPT:
            return Failure{SyncFault::BadServer, "The line's server's connection string cannot be used (" + why + ")."};
        case PQPING_REJECT:
        case PQPING_NO_RESPONSE:
        default: break;
        }
        return Failure{SyncFault::Unreachable, "The line's server cannot be reached (" + why + ")." + kWait};
    }

    // A statement of this file's own, no parameters.
    std::optional<Failure> Exec(const char* sql, ExecStatusType expected = PGRES_COMMAND_OK)
    {
        Result result(PQexec(conn_.get(), sql));
        return Check(result, expected);
    }

    std::optional<Failure> Check(const Result& result, ExecStatusType expected)
    {
        if (result && PQresultStatus(result.get()) == expected) return std::nullopt;
        if (PQstatus(conn_.get()) != CONNECTION_OK) {
            return Failure{SyncFault::Server, "The connection to the line's server was lost (" +
                                                  OneLine(PQerrorMessage(conn_.get())) + ")." + kWait};
        }
        return Failure{SyncFault::Server,
                       "The line's server failed a statement (" + OneLine(PQerrorMessage(conn_.get())) + ")." + kWait};
    }

    Result Params(const char* sql, const std::vector<std::optional<std::string>>& params)
    {
        std::vector<const char*> values;
        for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
        return Result(PQexecParams(conn_.get(), sql, static_cast<int>(values.size()), nullptr, values.data(),
                                   nullptr, nullptr, 0));
    }

    void Rollback() { PQclear(PQexec(conn_.get(), "ROLLBACK")); }

    // The schema's version on the server: 0 when it has none.
    std::optional<int> Version(Failure& failure)
    {
        Result exists(PQexec(conn_.get(), "SELECT to_regclass('trelvik_schema') IS NOT NULL"));
        if (auto bad = Check(exists, PGRES_TUPLES_OK)) {
            failure = *bad;
            return std::nullopt;
        }
        if (std::string_view(PQgetvalue(exists.get(), 0, 0)) != "t") return 0;
        Result version(PQexec(conn_.get(), "SELECT coalesce(max(version), 0) FROM trelvik_schema"));
        if (auto bad = Check(version, PGRES_TUPLES_OK)) {
            failure = *bad;
            return std::nullopt;
        }
        return std::stoi(PQgetvalue(version.get(), 0, 0));
    }

    static Failure Newer(int version)
    {
        return Failure{SyncFault::NewerSchema,
                       "The line's server holds schema version " + std::to_string(version) +
                           ", newer than this Trelvik knows (" + std::to_string(kServerSchemaVersion) +
                           "): it was brought forward by a newer Trelvik. Use that one on this bench; nothing was "
                           "sent and the server was left as it is." + kWait};
    }

    // Creates the schema or brings it forward, in one transaction under the
    // schema's lock; refuses a newer one.
    std::optional<Failure> Migrate()
    {
        if (auto bad = Exec("BEGIN")) return bad;
        auto fail = [&](Failure failure) {
            Rollback();
            return failure;
        };
        if (auto bad = Exec(kSchemaLock, PGRES_TUPLES_OK)) return fail(*bad);
        Failure failure;
        const auto version = Version(failure);
        if (!version) return fail(failure);
        if (*version > kServerSchemaVersion) return fail(Newer(*version));
        if (*version == kServerSchemaVersion) return Exec("COMMIT");
        if (*version == 0) {
            if (auto bad = Exec("CREATE TABLE IF NOT EXISTS trelvik_schema (version integer NOT NULL)")) return fail(*bad);
        }
        for (int step = *version; step < kServerSchemaVersion; ++step) {
            if (auto bad = Exec(kServerMigrations[step])) return fail(*bad);
        }
        if (auto bad = Exec("DELETE FROM trelvik_schema")) return fail(*bad);
        Result put = Params("INSERT INTO trelvik_schema (version) VALUES ($1::integer)",
                            {std::to_string(kServerSchemaVersion)});
        if (auto bad = Check(put, PGRES_COMMAND_OK)) return fail(*bad);
        return Exec("COMMIT");
    }

    // One record in its own transaction.
    std::optional<Failure> Send(const Record& r)
    {
        if (auto bad = Exec("BEGIN")) return bad;
        Result put = Params(kUpsert, {r.id, r.serial, std::string(KindName(r.kind)), r.started,
                                      r.ended.empty() ? std::nullopt : std::optional<std::string>(r.ended), r.outcome,
                                      r.message, std::to_string(r.exitStatus), r.station, r.operatorName,
                                      r.toolVersion, r.port, r.blockBefore, r.blockAfter, r.backupFile, r.reportFile,
                                      r.tuningProfile, r.tuneDetail, std::to_string(r.revision)});
        if (auto bad = Check(put, PGRES_COMMAND_OK)) {
            Rollback();
            return bad;
        }
        if (std::string_view(PQcmdTuples(put.get())) == "1") {
            Result drop = Params("DELETE FROM trelvik_record_instruments WHERE record_id = $1", {r.id});
            if (auto bad = Check(drop, PGRES_COMMAND_OK)) {
                Rollback();
                return bad;
            }
            for (const RecordInstrument& instrument : r.instruments) {
                Result one = Params("INSERT INTO trelvik_record_instruments (record_id, role, resource, idn, "
                                    "calibration_due) VALUES ($1, $2, $3, $4, $5)",
                                    {r.id, instrument.role, instrument.resource, instrument.idn,
                                     instrument.calibrationDue});
                if (auto bad = Check(one, PGRES_COMMAND_OK)) {
                    Rollback();
                    return bad;
                }
            }
        }
        return Exec("COMMIT");
    }

    PGconn* Raw() { return conn_.get(); }

private:
    std::string connection_;
    Conn conn_;
};

Record FromRow(const PGresult* rows, int row)
{
    auto text = [&](int column) { return std::string(PQgetvalue(rows, row, column), static_cast<std::size_t>(PQgetlength(rows, row, column))); };
    Record r;
    r.id = text(0);
    r.serial = text(1);
    r.kind = ParseKind(text(2)).value_or(RecordKind::Read);
    r.started = text(3);
    r.ended = text(4);
    r.outcome = text(5);
    r.message = text(6);
    r.exitStatus = std::stoi(text(7));
    r.station = text(8);
    r.operatorName = text(9);
    r.toolVersion = text(10);
    r.port = text(11);
    r.blockBefore = text(12);
    r.blockAfter = text(13);
    r.backupFile = text(14);
    r.reportFile = text(15);
    r.tuningProfile = text(16);
    r.tuneDetail = text(17);
    r.revision = std::stoll(text(18));
    return r;
}

}  // namespace

SyncResult SyncToServer(Ledger& ledger, const std::string& connection, const SyncOptions& options)
{
    SyncResult result;
    auto finish = [&](std::optional<Failure> failure) {
        if (failure) {
            result.fault = failure->fault;
            result.error = failure->error;
        }
        std::string error;
        result.waiting = ledger.WaitingCount(error).value_or(-1);
        return result;
    };
    std::string error;
    if (!ledger.WaitingCount(error)) return finish(Failure{SyncFault::Ledger, error});
    Server server(connection);
    if (auto bad = server.Connect()) return finish(bad);
    if (auto bad = server.Migrate()) return finish(bad);
    for (;;) {
        const auto batch = ledger.Waiting(kBatch, error);
        if (!batch) return finish(Failure{SyncFault::Ledger, error});
        if (batch->empty()) break;
        for (const Record& record : *batch) {
            if (auto bad = server.Send(record)) return finish(bad);
            // Only now that the server holds it.
            if (!ledger.MarkSynced(record.id, record.revision, error)) return finish(Failure{SyncFault::Ledger, error});
            ++result.sent;
            if (options.afterEach) options.afterEach(result.sent);
        }
    }
    return finish(std::nullopt);
}

ServerRecords ListFromServer(const std::string& connection, const RecordFilter& filter)
{
    ServerRecords result;
    auto fail = [&](const Failure& failure) {
        result.fault = failure.fault;
        result.error = failure.error;
        result.records.clear();
        return result;
    };
    Server server(connection);
    if (auto bad = server.Connect()) return fail(*bad);
    Failure failure;
    const auto version = server.Version(failure);
    if (!version) return fail(failure);
    if (*version == 0) return result;  // no bench has sent anything yet
    if (*version > kServerSchemaVersion) return fail(Server::Newer(*version));
    const std::string columns =
        filter.withTune ? kColumns
                        : std::string(kColumns).replace(std::string(kColumns).find("tuning_profile, tune_detail"), 27, "'', ''");
    const std::string select = "SELECT " + columns + " FROM trelvik_records WHERE ($1::text IS NULL OR serial = $1) "
                               "AND ($2::text IS NULL OR kind = $2) AND ($3::text IS NULL OR started >= $3) "
                               "ORDER BY started DESC, id DESC LIMIT $4::bigint";
    Result rows = server.Params(
        select.c_str(),
        {filter.serial, filter.kind ? std::optional<std::string>(std::string(KindName(*filter.kind))) : std::nullopt,
         filter.since,
         filter.limit == 0 ? std::nullopt : std::optional<std::string>(std::to_string(filter.limit))});
    if (auto bad = server.Check(rows, PGRES_TUPLES_OK)) return fail(*bad);
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        Record record = FromRow(rows.get(), row);
        if (record.kind == RecordKind::Autotune) {
            Result instruments = server.Params("SELECT role, resource, idn, calibration_due FROM "
                                               "trelvik_record_instruments WHERE record_id = $1 ORDER BY role",
                                               {record.id});
            if (auto bad = server.Check(instruments, PGRES_TUPLES_OK)) return fail(*bad);
            for (int i = 0; i < PQntuples(instruments.get()); ++i) {
                record.instruments.push_back({PQgetvalue(instruments.get(), i, 0), PQgetvalue(instruments.get(), i, 1),
                                              PQgetvalue(instruments.get(), i, 2), PQgetvalue(instruments.get(), i, 3)});
            }
        }
        result.records.push_back(std::move(record));
    }
    return result;
}

}  // namespace trelvik::records
