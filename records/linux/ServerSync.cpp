// The line's server over libpq. Every value goes as a parameter of
// PQexecParams; the only SQL sent as text is this file's fixed statements.

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <set>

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

using Clock = std::chrono::steady_clock;

// A whole-second number of a connection option, or nothing.
std::optional<int> Seconds(const char* value)
{
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    try {
        return std::stoi(value);
    } catch (...) {
        return std::nullopt;
    }
}

class Server {
public:
    explicit Server(const std::string& connection, std::function<bool()> stop = {})
        : connection_(connection), stop_(std::move(stop))
    {
    }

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
            if (std::string_view(option->keyword) == "connect_timeout") {
                // libpq takes anything below 2 s as 2 s, and 0 as no limit:
                // this tool keeps a limit.
                if (const auto seconds = Seconds(option->val); seconds && *seconds > 0) {
                    connectSeconds_ = std::max(*seconds, 2);
                }
            }
        }
        PQconninfoFree(options);
        if (password) {
            return Failure{SyncFault::BadServer, "The line's server's connection string holds a password: leave it "
                                                 "out and put it in ~/.pgpass (or the file PGPASSFILE names)."};
        }
        const std::string timeout = std::to_string(connectSeconds_);
        const std::string statementOption = "-c statement_timeout=" + std::to_string(kStatementTimeoutSeconds * 1000);
        // The connection string comes last and is expanded: what it says wins.
        const char* const keys[] = {"connect_timeout", "options", "fallback_application_name", "client_encoding",
                                    "dbname", nullptr};
        const char* const values[] = {timeout.c_str(), statementOption.c_str(), "trelvik", "UTF8", connection_.c_str(),
                                      nullptr};
        // Connected a step at a time, so a stop or the time-out ends the
        // wait whatever the server does (libpq keeps connect_timeout only
        // in its own blocking connect).
        conn_.reset(PQconnectStartParams(keys, values, 1));
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(connectSeconds_);
        bool timedOut = false;
        if (conn_ && PQstatus(conn_.get()) != CONNECTION_BAD) {
            PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
            while (polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
                const Wait wait = WaitSocket(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline);
                if (wait == Wait::Stopped) return Stopped();
                if (wait == Wait::TimedOut) {
                    timedOut = true;
                    break;
                }
                polling = PQconnectPoll(conn_.get());
            }
        }
        if (!timedOut && conn_ && PQstatus(conn_.get()) == CONNECTION_OK) {
            // The server's notices ("already exists, skipping", shutdown
            // warnings) are not for the bench's terminal.
            PQsetNoticeProcessor(conn_.get(), [](void*, const char*) {}, nullptr);
            return std::nullopt;
        }
        if (timedOut) {
            conn_.reset();
            return Failure{SyncFault::Unreachable, "The line's server did not answer within " + timeout +
                                                       " s (connect_timeout)." + kWait};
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

    enum class Wait { Ready, TimedOut, Stopped };

    // The connection's socket ready for `events`, in slices short enough
    // that a stop is seen at once.
    Wait WaitSocket(short events, Clock::time_point deadline)
    {
        for (;;) {
            if (stop_ && stop_()) return Wait::Stopped;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return Wait::TimedOut;
            pollfd fd{PQsocket(conn_.get()), events, 0};
            if (fd.fd < 0) return Wait::Ready;  // libpq will say what is wrong
            const int ready = poll(&fd, 1, static_cast<int>(std::min<long long>(left, kStopSliceMs)));
            if (ready > 0) return Wait::Ready;
            if (ready < 0 && errno != EINTR) return Wait::Ready;
        }
    }

    static Failure Stopped()
    {
        return Failure{SyncFault::Stopped, std::string("The send to the line's server was stopped.") + kWait};
    }

    // Sends what PQsend* queued and collects every result, the last (or the
    // first failed) one kept, within the statement's bound. Past it, or on
    // a stop, the connection is dropped (the server rolls back).
    Result Collect(Failure& failure)
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kStatementTimeoutSeconds + kAnswerSlackSeconds);
        for (;;) {
            const int flushed = PQflush(conn_.get());
            if (flushed < 0) return Result();
            if (flushed == 0) break;
            const Wait wait = WaitSocket(POLLOUT | POLLIN, deadline);
            if (wait != Wait::Ready) return Abandon(wait, failure);
            if (PQconsumeInput(conn_.get()) == 0) return Result();
        }
        // The first failed result, or else the last one.
        Result kept;
        for (;;) {
            while (PQisBusy(conn_.get()) != 0) {
                const Wait wait = WaitSocket(POLLIN, deadline);
                if (wait != Wait::Ready) return Abandon(wait, failure);
                if (PQconsumeInput(conn_.get()) == 0) return Result();
            }
            Result next(PQgetResult(conn_.get()));
            if (!next) break;
            if (!kept || PQresultStatus(kept.get()) != PGRES_FATAL_ERROR) kept = std::move(next);
        }
        return kept;
    }

    Result Abandon(Wait wait, Failure& failure)
    {
        failure = wait == Wait::Stopped
                      ? Stopped()
                      : Failure{SyncFault::Server, "The line's server did not answer within " +
                                                       std::to_string(kStatementTimeoutSeconds + kAnswerSlackSeconds) +
                                                       " s." + kWait};
        conn_.reset();
        return Result();
    }

    Result Run(const char* sql, const std::vector<std::optional<std::string>>* params)
    {
        lastFailure_.reset();
        if (!conn_) return Result();
        int sent = 0;
        if (params == nullptr) {
            sent = PQsendQuery(conn_.get(), sql);
        } else {
            std::vector<const char*> values;
            for (const auto& param : *params) values.push_back(param ? param->c_str() : nullptr);
            sent = PQsendQueryParams(conn_.get(), sql, static_cast<int>(values.size()), nullptr, values.data(),
                                     nullptr, nullptr, 0);
        }
        if (sent == 0) return Result();
        Failure failure;
        Result result = Collect(failure);
        if (failure.fault != SyncFault::None) lastFailure_ = failure;
        return result;
    }

    // A statement of this file's own, no parameters.
    std::optional<Failure> Exec(const char* sql, ExecStatusType expected = PGRES_COMMAND_OK)
    {
        Result result = Run(sql, nullptr);
        return Check(result, expected);
    }

    std::optional<Failure> Check(const Result& result, ExecStatusType expected)
    {
        if (result && PQresultStatus(result.get()) == expected) return std::nullopt;
        if (lastFailure_) return *lastFailure_;
        if (!conn_ || PQstatus(conn_.get()) != CONNECTION_OK) {
            return Failure{SyncFault::Server, "The connection to the line's server was lost (" +
                                                  OneLine(PQerrorMessage(conn_.get())) + ")." + kWait};
        }
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        const std::string words = result ? OneLine(PQresultErrorMessage(result.get())) : OneLine(PQerrorMessage(conn_.get()));
        // A data exception (22) or an integrity constraint (23): this
        // record's values, not the server.
        if (state != nullptr && (std::string_view(state).starts_with("22") || std::string_view(state).starts_with("23"))) {
            return Failure{SyncFault::Rejected, words};
        }
        return Failure{SyncFault::Server, "The line's server failed a statement (" + words + ")." + kWait};
    }

    Result Params(const char* sql, const std::vector<std::optional<std::string>>& params)
    {
        return Run(sql, &params);
    }

    void Rollback()
    {
        if (conn_) Run("ROLLBACK", nullptr);
    }

    // The schema's version on the server: 0 when it has none.
    std::optional<int> Version(Failure& failure)
    {
        Result exists = Run("SELECT to_regclass('trelvik_schema') IS NOT NULL", nullptr);
        if (auto bad = Check(exists, PGRES_TUPLES_OK)) {
            failure = *bad;
            return std::nullopt;
        }
        if (std::string_view(PQgetvalue(exists.get(), 0, 0)) != "t") return 0;
        Result version = Run("SELECT coalesce(max(version), 0) FROM trelvik_schema", nullptr);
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

    // One record in its own transaction. A record that carries no
    // instruments, and never did (only a tune reads any), is one statement,
    // its own transaction, one round trip.
    std::optional<Failure> Send(const Record& r)
    {
        const bool alone = r.kind != RecordKind::Autotune && r.instruments.empty();
        if (!alone) {
            if (auto bad = Exec("BEGIN")) return bad;
        }
        Result put = Params(kUpsert, {r.id, r.serial, std::string(KindName(r.kind)), r.started,
                                      r.ended.empty() ? std::nullopt : std::optional<std::string>(r.ended), r.outcome,
                                      r.message, std::to_string(r.exitStatus), r.station, r.operatorName,
                                      r.toolVersion, r.port, r.blockBefore, r.blockAfter, r.backupFile, r.reportFile,
                                      r.tuningProfile, r.tuneDetail, std::to_string(r.revision)});
        if (auto bad = Check(put, PGRES_COMMAND_OK)) {
            if (!alone) Rollback();
            return bad;
        }
        if (alone) return std::nullopt;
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

private:
    static constexpr int kStopSliceMs = 50;
    std::string connection_;
    std::function<bool()> stop_;
    int connectSeconds_ = kConnectTimeoutSeconds;
    Conn conn_;
    std::optional<Failure> lastFailure_;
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
        } else if (!result.rejected.empty()) {
            result.fault = SyncFault::Rejected;
            result.error = std::to_string(result.rejected.size()) +
                           (result.rejected.size() == 1 ? " record was" : " records were") +
                           " refused by the line's server; each waits on this bench, and so do the later records "
                           "of the same serial.";
        }
        std::string error;
        result.waiting = ledger.WaitingCount(error).value_or(-1);
        return result;
    };
    std::string error;
    if (!ledger.WaitingCount(error)) return finish(Failure{SyncFault::Ledger, error});
    Server server(connection, options.stop);
    if (auto bad = server.Connect()) return finish(bad);
    if (auto bad = server.Migrate()) return finish(bad);
    // A record the server refuses stays waiting (sent again next time) and
    // holds back the later records of its serial, so a radio's records reach
    // the server in order; other radios' records go on.
    std::set<std::string> passed;     // ids refused or held in this sync
    std::set<std::string> heldSerials;
    for (;;) {
        const auto batch = ledger.Waiting(passed.size() + kBatch, error);
        if (!batch) return finish(Failure{SyncFault::Ledger, error});
        bool any = false;
        for (const Record& record : *batch) {
            if (passed.contains(record.id)) continue;
            any = true;
            if (heldSerials.contains(record.serial)) {
                passed.insert(record.id);
                ++result.held;
                continue;
            }
            if (auto bad = server.Send(record)) {
                if (bad->fault != SyncFault::Rejected) return finish(bad);
                passed.insert(record.id);
                heldSerials.insert(record.serial);
                result.rejected.push_back({record.id, record.serial, bad->error});
                continue;
            }
            // Only now that the server holds it.
            if (!ledger.MarkSynced(record.id, record.revision, error)) return finish(Failure{SyncFault::Ledger, error});
            ++result.sent;
            if (options.afterEach) options.afterEach(result.sent);
        }
        if (!any) break;
    }
    return finish(std::nullopt);
}

ServerRecords ListFromServer(const std::string& connection, const RecordFilter& filter, const std::function<bool()>& stop)
{
    ServerRecords result;
    auto fail = [&](const Failure& failure) {
        result.fault = failure.fault;
        result.error = failure.error;
        result.records.clear();
        return result;
    };
    Server server(connection, stop);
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
