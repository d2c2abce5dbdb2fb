// The ledger over SQLite: one database file, WAL mode, a busy time-out, the
// schema versioned in PRAGMA user_version and migrated forward in one
// transaction. Every statement binds its values; no SQL is built from text.

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "records/Ledger.h"
#include "storage/BackupStore.h"

namespace fs = std::filesystem;

namespace trelvik::records {
namespace {

// How long a writer waits for another program's transaction to end.
constexpr int kBusyTimeoutMs = 5000;

// Each step takes the schema one version forward; step i leads to version i+1.
const char* const kMigrations[] = {
    // 1: the records and the instruments a tune read.
    "CREATE TABLE records ("
    " id TEXT PRIMARY KEY NOT NULL,"
    " serial TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " started TEXT NOT NULL,"
    " ended TEXT,"
    " outcome TEXT NOT NULL,"
    " message TEXT NOT NULL DEFAULT '',"
    " exit_status INTEGER NOT NULL DEFAULT -1,"
    " station TEXT NOT NULL,"
    " operator TEXT NOT NULL,"
    " tool_version TEXT NOT NULL,"
    " port TEXT NOT NULL DEFAULT '',"
    " block_before TEXT NOT NULL DEFAULT '',"
    " block_after TEXT NOT NULL DEFAULT '',"
    " backup_file TEXT NOT NULL DEFAULT '',"
    " report_file TEXT NOT NULL DEFAULT '',"
    " tuning_profile TEXT NOT NULL DEFAULT '',"
    " tune_detail TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX records_by_started ON records(started);"
    "CREATE INDEX records_by_serial ON records(serial, started);"
    "CREATE TABLE record_instruments ("
    " record_id TEXT NOT NULL REFERENCES records(id),"
    " role TEXT NOT NULL,"
    " resource TEXT NOT NULL,"
    " idn TEXT NOT NULL DEFAULT '',"
    " calibration_due TEXT NOT NULL DEFAULT '',"
    " PRIMARY KEY (record_id, role));",
    // 2: each record's revision, and the revision a line's server holds, so
    // a record is sent once and sent again only when it changed.
    "ALTER TABLE records ADD COLUMN revision INTEGER NOT NULL DEFAULT 1;"
    "ALTER TABLE records ADD COLUMN synced_revision INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX records_to_sync ON records(synced_revision, revision);",
};
// Adding a step without raising kSchemaVersion, or the reverse, stops the build. Migrate uses the
// version it found as the index of the next step, so the two have to agree.
static_assert(std::size(kMigrations) == kSchemaVersion);

// FromRow reads these columns by position, from id at 0 to revision at 18. Each, Find and Waiting
// all select them, so a change of order here must be made in FromRow too.
constexpr const char* kColumns =
    "id, serial, kind, started, ended, outcome, message, exit_status, station, operator, tool_version, port, "
    "block_before, block_after, backup_file, report_file, tuning_profile, tune_detail, revision";

// What a listing's table shows.
constexpr const char* kSummaryColumns = "id, serial, kind, started, ended, outcome, exit_status, station, operator";

// An unknown word in the kind column reads as Read instead of failing the whole listing. It takes
// a view so that a summary row needs no temporary string.
RecordKind KindOfColumn(std::string_view text) { return ParseKind(text).value_or(RecordKind::Read); }

LedgerFault FaultOf(int code, int systemErrno)
{
    // The low byte is the primary code. With extended codes on, a failed write arrives as
    // SQLITE_IOERR_WRITE, 778, and 778 & 0xff is 10, SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_NOTADB: return LedgerFault::NotSqlite;
    case SQLITE_CORRUPT: return LedgerFault::Corrupt;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return LedgerFault::ReadOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return LedgerFault::Locked;
    case SQLITE_FULL: return LedgerFault::Full;
    // SQLite reports only that it could not open the file; the system's errno tells a permission
    // problem or a read-only file system from other failures.
    case SQLITE_CANTOPEN: return systemErrno == EACCES || systemErrno == EROFS ? LedgerFault::ReadOnly : LedgerFault::Io;
    case SQLITE_IOERR:
        // A full disk, a file size limit and a used-up quota all mean the file cannot grow, so
        // they share one fault.
        if (systemErrno == ENOSPC || systemErrno == EFBIG || systemErrno == EDQUOT) return LedgerFault::Full;
        if (systemErrno == EROFS || systemErrno == EACCES) return LedgerFault::ReadOnly;
        return LedgerFault::Io;
    default: return LedgerFault::Io;
    }
}

// Each phrase continues the sentence "The records file <name> ..." that Fail builds. It carries no
// full stop, because Fail adds SQLite's own message and the stop after it.
std::string FaultWords(LedgerFault fault)
{
    switch (fault) {
    case LedgerFault::NotSqlite: return "is not a records database (not SQLite); it was left as it is";
    case LedgerFault::Corrupt: return "is damaged; it was left as it is (trelvik-cli records check says more)";
    case LedgerFault::ReadOnly: return "cannot be written (read-only)";
    case LedgerFault::Locked: return "is locked by another program past the wait";
    case LedgerFault::Full: return "cannot grow: the disk is full";
    case LedgerFault::NewerSchema: return "was written by a newer Trelvik";
    case LedgerFault::Unavailable: return "is not available in this build";
    case LedgerFault::Io:
    case LedgerFault::None: break;
    }
    return "cannot be used";
}

// Owns one prepared statement for the length of a scope. A user checks Ok, binds values by index
// from 1, calls Step, then reads columns by index from 0. Each Statement must end before the
// ledger closes its connection.
class Statement {
public:
    // Only the first statement in the text is compiled, so scripts of several statements, such as
    // the migrations, go through SqliteLedger::Exec instead. When compiling fails stmt_ stays
    // null, which sqlite3_finalize accepts.
    Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool Ok() const { return rc_ == SQLITE_OK; }
    int Prepared() const { return rc_; }
    void Text(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so callers may pass
        // temporaries such as the string built from KindName. The size is given, so the text needs
        // no terminator.
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void OptionalText(int index, const std::optional<std::string>& text)
    {
        // An absent value is bound as NULL, which is not the same as an empty text in the table.
        if (text) Text(index, *text);
        else sqlite3_bind_null(stmt_, index);
    }
    void Int(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    // SQLITE_ROW, SQLITE_DONE or the error.
    int Step() { return sqlite3_step(stmt_); }
    void Reset()
    {
        // Resetting alone would keep the old bindings, so both calls are made before the statement
        // is used for another record.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string Column(int index)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        // NULL becomes an empty string, so an ended column stored as NULL comes back as the empty
        // text that Write started from.
        return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    std::int64_t ColumnInt(int index) { return sqlite3_column_int64(stmt_, index); }
    // The view points into SQLite's own memory and holds only until the next Step, Reset or the
    // end of the statement. The text is fetched before its byte count so that the count is that of
    // the UTF-8 form.
    std::string_view ColumnView(int index)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
        return text == nullptr ? std::string_view() : std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
    }
    // Assigning into an existing string reuses its room, which is what lets a summary listing run
    // through many rows with few allocations.
    void ColumnInto(int index, std::string& into) { into.assign(ColumnView(index)); }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
};

// The ledger over one open connection, which it owns. Failures are reported alike throughout:
// fault_ holds the kind, error holds the words for a person, and the return value is false, an
// empty optional or an empty list. OpenLedger runs Inspect and Migrate before it hands the object
// out, so the record methods can count on the current schema.
class SqliteLedger final : public Ledger {
public:
    SqliteLedger(sqlite3* db, fs::path file) : db_(db), file_(std::move(file)) {}
    // sqlite3_close refuses to close while a prepared statement is still open, which is why the
    // statements are locals of the methods and not members.
    ~SqliteLedger() override { sqlite3_close(db_); }

    // Sets the fault and the words from the connection's last error.
    bool Fail(int code, std::string& error)
    {
        // The errno and the message describe the connection's latest failure, so Write and Migrate
        // call this before their ROLLBACK can replace them.
        fault_ = FaultOf(code, sqlite3_system_errno(db_));
        error = "The records file " + Utf8FromPath(file_) + " " + FaultWords(fault_) + " (" + sqlite3_errmsg(db_) + ").";
        // The constant false lets callers write "return Fail(...)" or "ok = Fail(...)" in one
        // step.
        return false;
    }

    bool Exec(const char* sql, std::string& error)
    {
        // Unlike Statement, sqlite3_exec runs every statement in the text in turn and stops at the
        // first error. It hands back no rows here, so it suits commands and not queries.
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK || Fail(rc, error);
    }

    std::optional<int> UserVersion(std::string& error)
    {
        Statement version(db_, "PRAGMA user_version");
        if (!version.Ok()) {
            Fail(version.Prepared(), error);
            return std::nullopt;
        }
        const int rc = version.Step();
        if (rc != SQLITE_ROW) {
            Fail(rc, error);
            return std::nullopt;
        }
        // The Statement ends on return, so no read is left open when Migrate goes on to BEGIN or
        // COMMIT. A new database answers 0.
        return static_cast<int>(version.ColumnInt(0));
    }

    // Brings an older schema forward; refuses a newer one, and a database of
    // someone else's (tables but no version).
    bool Migrate(bool mayWrite, std::string& error)
    {
        auto version = UserVersion(error);
        if (!version) return false;
        if (*version == kSchemaVersion) return true;
        if (*version > kSchemaVersion) return Newer(*version, error);
        if (!mayWrite) {
            fault_ = LedgerFault::ReadOnly;
            error = "The records file " + Utf8FromPath(file_) + " has the older schema version " +
                    std::to_string(*version) + " and cannot be written to bring it forward (read-only).";
            return false;
        }
        // IMMEDIATE takes the write lock at once. Of two programs opening an old file together,
        // the second waits here, for up to kBusyTimeoutMs, and then finds the version already
        // raised.
        if (!Exec("BEGIN IMMEDIATE", error)) return false;
        version = UserVersion(error);  // another program may have migrated it meanwhile
        bool ok = version.has_value();
        if (ok && *version > kSchemaVersion) ok = Newer(*version, error);
        // OpenLedger inspected the file before the lock was held. Another program may have made
        // its own tables in between, so a version of 0 is looked at again.
        if (ok && *version == 0) ok = Inspect(error);  // within the write lock now
        // From version 0 both steps run, from version 1 only kMigrations[1], and from version 2
        // none. When ok is false the loop starts at its end, which also avoids reading an empty
        // version.
        for (int step = ok ? *version : kSchemaVersion; ok && step < kSchemaVersion; ++step) {
            ok = Exec(kMigrations[step], error);
        }
        if (ok && *version < kSchemaVersion) {
            ok = Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str(), error);
        }
        if (ok) ok = Exec("COMMIT", error);
        // Called directly and not through Exec, so that a failing ROLLBACK cannot overwrite the
        // words of the first error.
        if (!ok) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return ok;
    }

    // Before anything is written to it: a file from a newer program, or
    // another program's database (tables, but no version of ours), is
    // refused while it is still as it was found.
    bool Inspect(std::string& error)
    {
        // One statement, so one snapshot: another program creating the
        // schema meanwhile is seen either not at all or whole.
        Statement state(db_, "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)");
        // When the statement did not compile, the prepare error stands in for the step result. It
        // can never be SQLITE_ROW, so one test covers both failures.
        const int rc = state.Ok() ? state.Step() : state.Prepared();
        if (rc != SQLITE_ROW) return Fail(rc, error);
        const auto version = static_cast<int>(state.ColumnInt(0));
        if (version > kSchemaVersion) return Newer(version, error);
        // A version of ours passes, and so does a database with no tables at all, which is how a
        // new file looks. Version 0 with at least one table belongs to another program.
        return version != 0 || state.ColumnInt(1) == 0 || Foreign(error);
    }

    bool Foreign(std::string& error)
    {
        fault_ = LedgerFault::NotSqlite;
        error = "The records file " + Utf8FromPath(file_) +
                " is an SQLite database of another program (it has tables but no records schema); it was left as it is.";
        return false;
    }

    bool Newer(int version, std::string& error)
    {
        fault_ = LedgerFault::NewerSchema;
        error = "The records file " + Utf8FromPath(file_) + " has schema version " + std::to_string(version) +
                ", newer than this Trelvik knows (" + std::to_string(kSchemaVersion) +
                "): it was written by a newer Trelvik. Use that one; the file was left as it is.";
        return false;
    }

    bool Begin(Record& record, std::string& error) override
    {
        // The id and start time are written into the caller's record, because a later Update finds
        // the row by that id. Values already set are kept, and an id that is already in the table
        // makes the INSERT fail.
        if (record.id.empty()) record.id = NewRecordId();
        if (record.started.empty()) record.started = UtcNow();
        return Write(record, true, error);
    }

    bool Update(Record& record, std::string& error) override
    {
        // The higher revision puts the record back among those Waiting returns: one synced at
        // revision 1 is saved as 2, and 1 < 2. If the write fails the count is taken back, so a
        // retry uses the same number. The revision comes from the caller's copy and not from the
        // table, so the caller should keep using the record it last saved.
        ++record.revision;
        if (Write(record, false, error)) return true;
        --record.revision;
        return false;
    }

    // Saves the record and its instruments in one transaction, so a reader sees both or neither.
    // ok carries the first failure through the steps: later ones are skipped, and the end either
    // commits or rolls back. Every column is overwritten on an update, so a record taken from a
    // listing without its tune texts would blank them if it were saved.
    bool Write(const Record& r, bool insert, std::string& error)
    {
        // Each commit is in the WAL file (written, not synced) when it
        // returns: a program that dies at any moment after it, killed or
        // crashed, loses nothing of it (synchronous = NORMAL, set on open).
        // The WAL is synced at each checkpoint and when the program closes
        // the ledger; docs/records.md says what a power cut may cost.
        if (!Exec("BEGIN IMMEDIATE", error)) return false;
        bool ok = true;
        {
            // Both texts number their parameters alike, ?1 for the id up to ?19 for the revision,
            // so one set of bindings serves either. The UPDATE leaves synced_revision alone; only
            // MarkSynced moves it.
            Statement put(db_, insert ? "INSERT INTO records (id, serial, kind, started, ended, outcome, message, "
                                        "exit_status, station, operator, tool_version, port, block_before, block_after, "
                                        "backup_file, report_file, tuning_profile, tune_detail, revision) VALUES "
                                        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
                                        "?18, ?19)"
                                      : "UPDATE records SET serial = ?2, kind = ?3, started = ?4, ended = ?5, "
                                        "outcome = ?6, message = ?7, exit_status = ?8, station = ?9, operator = ?10, "
                                        "tool_version = ?11, port = ?12, block_before = ?13, block_after = ?14, "
                                        "backup_file = ?15, report_file = ?16, tuning_profile = ?17, "
                                        "tune_detail = ?18, revision = ?19 WHERE id = ?1");
            if (!put.Ok()) ok = Fail(put.Prepared(), error);
            if (ok) {
                put.Text(1, r.id);
                put.Text(2, r.serial);
                put.Text(3, std::string(KindName(r.kind)));
                put.Text(4, r.started);
                // A record still running has no end time and is stored with NULL.
                put.OptionalText(5, r.ended.empty() ? std::nullopt : std::optional<std::string>(r.ended));
                put.Text(6, r.outcome);
                put.Text(7, r.message);
                put.Int(8, r.exitStatus);
                put.Text(9, r.station);
                put.Text(10, r.operatorName);
                put.Text(11, r.toolVersion);
                put.Text(12, r.port);
                put.Text(13, r.blockBefore);
                put.Text(14, r.blockAfter);
                put.Text(15, r.backupFile);
                put.Text(16, r.reportFile);
                put.Text(17, r.tuningProfile);
                put.Text(18, r.tuneDetail);
                put.Int(19, r.revision);
                const int rc = put.Step();
                if (rc != SQLITE_DONE) ok = Fail(rc, error);
                else if (!insert && sqlite3_changes(db_) != 1) {
                    fault_ = LedgerFault::Io;
                    error = "The records file " + Utf8FromPath(file_) + " holds no record " + r.id + ".";
                    ok = false;
                }
            }
        }
        // The stored instruments are dropped and the record's present list is written below, so
        // one removed from the list also leaves the table. A new record has none to drop.
        if (ok && !insert) {
            Statement drop(db_, "DELETE FROM record_instruments WHERE record_id = ?1");
            if (!drop.Ok()) ok = Fail(drop.Prepared(), error);
            else {
                drop.Text(1, r.id);
                const int rc = drop.Step();
                if (rc != SQLITE_DONE) ok = Fail(rc, error);
            }
        }
        for (const RecordInstrument& instrument : r.instruments) {
            if (!ok) break;
            // The key is the record and the role. If the list names a role twice, the later entry
            // replaces the earlier one instead of failing the save.
            Statement put(db_, "INSERT OR REPLACE INTO record_instruments (record_id, role, resource, idn, "
                               "calibration_due) VALUES (?1, ?2, ?3, ?4, ?5)");
            if (!put.Ok()) {
                ok = Fail(put.Prepared(), error);
                break;
            }
            put.Text(1, r.id);
            put.Text(2, instrument.role);
            put.Text(3, instrument.resource);
            put.Text(4, instrument.idn);
            put.Text(5, instrument.calibrationDue);
            const int rc = put.Step();
            if (rc != SQLITE_DONE) ok = Fail(rc, error);
        }
        if (ok) {
            const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            // A COMMIT can fail too, for instance on a full disk, and leave the transaction open;
            // the ROLLBACK below then ends it so the next BEGIN can succeed.
            if (rc != SQLITE_OK) ok = Fail(rc, error);
        }
        if (!ok) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return ok;
    }

    // Reads a row selected with kColumns, or with the same positions. Instruments live in their
    // own table, so the caller adds them with ReadInstruments.
    static Record FromRow(Statement& row)
    {
        Record r;
        r.id = row.Column(0);
        r.serial = row.Column(1);
        r.kind = ParseKind(row.Column(2)).value_or(RecordKind::Read);
        r.started = row.Column(3);
        r.ended = row.Column(4);
        r.outcome = row.Column(5);
        r.message = row.Column(6);
        r.exitStatus = static_cast<int>(row.ColumnInt(7));
        r.station = row.Column(8);
        r.operatorName = row.Column(9);
        r.toolVersion = row.Column(10);
        r.port = row.Column(11);
        r.blockBefore = row.Column(12);
        r.blockAfter = row.Column(13);
        r.backupFile = row.Column(14);
        r.reportFile = row.Column(15);
        r.tuningProfile = row.Column(16);
        r.tuneDetail = row.Column(17);
        r.revision = row.ColumnInt(18);
        return r;
    }

    // The positions are those of kSummaryColumns, where exit_status is 6 and not 7 because message
    // is left out. Every field it fills is overwritten, so nothing of the previous row remains in
    // the reused record.
    static void SummaryFromRow(Statement& row, Record& r)
    {
        row.ColumnInto(0, r.id);
        row.ColumnInto(1, r.serial);
        r.kind = KindOfColumn(row.ColumnView(2));
        row.ColumnInto(3, r.started);
        row.ColumnInto(4, r.ended);
        row.ColumnInto(5, r.outcome);
        r.exitStatus = static_cast<int>(row.ColumnInt(6));
        row.ColumnInto(7, r.station);
        row.ColumnInto(8, r.operatorName);
    }

    std::vector<Record> List(const RecordFilter& filter, std::string& error) override
    {
        std::vector<Record> records;
        // Each may fail after some rows were taken; those are thrown away, so a caller never gets
        // part of a listing as if it were whole.
        if (!Each(filter, [&](const Record& r) { records.push_back(r); }, error)) return {};
        return records;
    }

    // Hands each matching record to take, newest first, without holding the whole listing in
    // memory. On a failure midway take has already seen the earlier rows. Without withTune, the 27
    // characters "tuning_profile, tune_detail" are replaced by two empty literals, so revision
    // stays at position 18 where FromRow expects it.
    bool Each(const RecordFilter& filter, const std::function<void(const Record&)>& take, std::string& error) override
    {
        error.clear();
        // A listing leaves the large texts of a tune out; a listing's table
        // takes only the columns it shows.
        const std::string columns = filter.summary ? kSummaryColumns
                                    : filter.withTune
                                        ? kColumns
                                        : std::string(kColumns).replace(std::string(kColumns).find("tuning_profile, tune_detail"),
                                                                        27, "'', ''");
        // The conditions given, from fixed pieces, so an index serves them;
        // their values are bound.
        std::string where = " WHERE 1";
        if (filter.serial) where += " AND serial = ?1";
        if (filter.kind) where += " AND kind = ?2";
        // This is a comparison of text. A since of "2024-05-01" is shorter than any start on that
        // day and so sorts before them all, which includes the whole day.
        if (filter.since) where += " AND started >= ?3";
        // Records begun in the same millisecond are ordered by rowid, so the one inserted later
        // comes first.
        Statement select(db_, ("SELECT " + columns + " FROM records" + where +
                               " ORDER BY started DESC, rowid DESC LIMIT ?4")
                                  .c_str());
        if (!select.Ok()) return Fail(select.Prepared(), error);
        // ?4 is in every form of the query, so slots 1 to 3 exist even when their condition was
        // left out, and binding NULL to them has no effect.
        select.OptionalText(1, filter.serial);
        select.OptionalText(2, filter.kind ? std::optional<std::string>(std::string(KindName(*filter.kind))) : std::nullopt);
        select.OptionalText(3, filter.since);
        // A limit of 0 means all records; SQLite takes a negative LIMIT as no limit.
        select.Int(4, filter.limit == 0 ? -1 : static_cast<std::int64_t>(filter.limit));
        Statement instruments(db_, "SELECT role, resource, idn, calibration_due FROM record_instruments "
                                   "WHERE record_id = ?1 ORDER BY role");
        if (!instruments.Ok()) return Fail(instruments.Prepared(), error);
        int rc;
        if (filter.summary) {
            // One record reused: its strings keep their room from row to row.
            Record record;
            while ((rc = select.Step()) == SQLITE_ROW) {
                SummaryFromRow(select, record);
                // take gets a reference to the one reused record, so it has to copy what it wants
                // to keep, as List does with push_back. Fields outside the summary keep their
                // defaults.
                take(record);
            }
            if (rc != SQLITE_DONE) return Fail(rc, error);
            return true;
        }
        while ((rc = select.Step()) == SQLITE_ROW) {
            Record record = FromRow(select);
            // Only a tune's instruments are looked up, which spares the other kinds a second query
            // per row.
            if (record.kind == RecordKind::Autotune && !ReadInstruments(instruments, record, error)) return false;
            take(record);
        }
        if (rc != SQLITE_DONE) return Fail(rc, error);
        return true;
    }

    bool ReadInstruments(Statement& instruments, Record& record, std::string& error)
    {
        // The same compiled statement serves one record after another, so it is reset before the
        // next id is bound.
        instruments.Reset();
        instruments.Text(1, record.id);
        int rc;
        while ((rc = instruments.Step()) == SQLITE_ROW) {
            record.instruments.push_back(
                {instruments.Column(0), instruments.Column(1), instruments.Column(2), instruments.Column(3)});
        }
        // The loop ends on SQLITE_DONE or an error. After an error the record holds only some of
        // its instruments, and callers give up on it.
        return rc == SQLITE_DONE || Fail(rc, error);
    }

    std::optional<Record> Find(const std::string& idOrPrefix, std::string& error) override
    {
        error.clear();
        // The 8 characters are the first group of an id, before its first hyphen.
        if (idOrPrefix.size() < 8) {
            error = "A record's id needs at least 8 of its characters, not '" + idOrPrefix + "'.";
            return std::nullopt;
        }
        // Ids hold 0-9, a-f and '-', all below 'g': the prefix's range in the index.
        Statement select(db_, (std::string("SELECT ") + kColumns +
                               " FROM records WHERE id >= ?1 AND id < ?1 || 'g' ORDER BY id LIMIT 2")
                                  .c_str());
        // For the prefix "1234abcd" the range runs from "1234abcd" up to, but not including,
        // "1234abcdg". A full id falls in its own range, so both forms use this query. LIMIT 2 is
        // enough to tell a single match from an ambiguous one.
        if (!select.Ok()) {
            Fail(select.Prepared(), error);
            return std::nullopt;
        }
        select.Text(1, idOrPrefix);
        std::vector<Record> found;
        int rc;
        while ((rc = select.Step()) == SQLITE_ROW) found.push_back(FromRow(select));
        if (rc != SQLITE_DONE) {
            Fail(rc, error);
            return std::nullopt;
        }
        // No match and several matches set only the words and not fault_, because the file itself
        // answered properly.
        if (found.empty()) {
            error = "No record has the id " + idOrPrefix + ".";
            return std::nullopt;
        }
        if (found.size() > 1) {
            error = "More than one record's id starts with " + idOrPrefix + ": give more of it.";
            return std::nullopt;
        }
        Statement instruments(db_, "SELECT role, resource, idn, calibration_due FROM record_instruments "
                                   "WHERE record_id = ?1 ORDER BY role");
        if (!instruments.Ok()) {
            Fail(instruments.Prepared(), error);
            return std::nullopt;
        }
        if (!ReadInstruments(instruments, found.front(), error)) return std::nullopt;
        return found.front();
    }

    // Returns the lines of SQLite's own check, which is the single line "ok" when it finds nothing
    // wrong. If the check itself fails, error is set and the lines may be incomplete, so a caller
    // looks at error first.
    std::vector<std::string> Check(std::string& error) override
    {
        error.clear();
        std::vector<std::string> lines;
        Statement check(db_, "PRAGMA integrity_check");
        if (!check.Ok()) {
            Fail(check.Prepared(), error);
            return lines;
        }
        int rc;
        while ((rc = check.Step()) == SQLITE_ROW) lines.push_back(check.Column(0));
        if (rc != SQLITE_DONE) Fail(rc, error);
        return lines;
    }

    // The constant is right for any ledger OpenLedger returned, since that happens only after
    // Migrate has reached this version.
    int SchemaVersion() const override { return kSchemaVersion; }

    // Returns the records whose newest revision has not been marked as sent, in the order they
    // were inserted. An empty list means nothing waits; an empty optional means the ledger failed.
    std::optional<std::vector<Record>> Waiting(std::size_t limit, std::string& error) override
    {
        error.clear();
        Statement select(db_, (std::string("SELECT ") + kColumns +
                               " FROM records WHERE synced_revision < revision ORDER BY rowid LIMIT ?1")
                                  .c_str());
        if (!select.Ok()) {
            Fail(select.Prepared(), error);
            return std::nullopt;
        }
        // As in Each, 0 asks for all of them.
        select.Int(1, limit == 0 ? -1 : static_cast<std::int64_t>(limit));
        Statement instruments(db_, "SELECT role, resource, idn, calibration_due FROM record_instruments "
                                   "WHERE record_id = ?1 ORDER BY role");
        if (!instruments.Ok()) {
            Fail(instruments.Prepared(), error);
            return std::nullopt;
        }
        std::vector<Record> records;
        int rc;
        while ((rc = select.Step()) == SQLITE_ROW) records.push_back(FromRow(select));
        if (rc != SQLITE_DONE) {
            Fail(rc, error);
            return std::nullopt;
        }
        // Instruments are read for every kind here, unlike in a listing, so the copy that is sent
        // is complete. One failure gives up the whole batch instead of passing on a record without
        // its instruments.
        for (Record& record : records) {
            if (!ReadInstruments(instruments, record, error)) return std::nullopt;
        }
        return records;
    }

    // The caller passes the revision it sent, not the latest one. If revision 1 was sent while the
    // bench saved revision 2, the mark becomes 1 and the record still waits.
    bool MarkSynced(const std::string& id, std::int64_t revision, std::string& error) override
    {
        error.clear();
        // Never backwards: another sync may have sent a newer revision meanwhile.
        // Not synced to the disk on its own (WAL keeps it consistent): a mark
        // lost to a power cut only sends the record again, which the
        // server's revision check makes harmless. A synced commit per record
        // cost more than the send itself.
        if (!Exec("PRAGMA synchronous = NORMAL", error)) return false;
        // With max, a late mark for revision 3 leaves a stored 4 as it is.
        Statement mark(db_, "UPDATE records SET synced_revision = max(synced_revision, ?2) WHERE id = ?1");
        if (!mark.Ok()) return Fail(mark.Prepared(), error);
        mark.Text(1, id);
        mark.Int(2, revision);
        const int rc = mark.Step();
        std::string restore;
        Exec("PRAGMA synchronous = FULL", restore);
        return rc == SQLITE_DONE || Fail(rc, error);
    }

    std::optional<std::int64_t> WaitingCount(std::string& error) override
    {
        error.clear();
        // Uses the same condition as Waiting, so the two agree on what is left to send.
        Statement count(db_, "SELECT count(*) FROM records WHERE synced_revision < revision");
        const int rc = count.Ok() ? count.Step() : count.Prepared();
        if (rc != SQLITE_ROW) {
            Fail(rc, error);
            return std::nullopt;
        }
        return count.ColumnInt(0);
    }

private:
    // Owned from construction on, and closed by the destructor.
    sqlite3* db_;
    fs::path file_;
};

// For refusals made before there is a connection. Once one is open, OpenLedger uses its local fail
// instead.
LedgerOpen Refused(LedgerFault fault, std::string words)
{
    LedgerOpen open;
    open.fault = fault;
    open.error = std::move(words);
    return open;
}

}  // namespace

// Opens the file in steps that run from looking to changing: the file's type and header, then the
// connection, then Inspect, and only after that the journal mode and the migration. A file that is
// not ours is thus refused before anything is written to it. The result holds either a ledger or a
// fault with its words.
LedgerOpen OpenLedger(const fs::path& file, LedgerAccess access)
{
    const std::string name = Utf8FromPath(file);
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (fs::exists(status)) {
        // A directory, pipe or device is refused before the read below, since opening a pipe can
        // block.
        if (!fs::is_regular_file(status)) {
            return Refused(LedgerFault::Io, "The records file " + name + " is not a regular file; it was left as it is.");
        }
        // Nothing that is not SQLite is handed to SQLite: an empty file is
        // a new database, anything else must start with SQLite's header.
        const auto size = fs::file_size(file, error);
        if (!error && size > 0) {
            std::ifstream in(file, std::ios::binary);
            char header[16] = {};
            in.read(header, sizeof header);
            // A file shorter than 16 bytes sets eof and goes on to the header test. A stream that
            // failed without reaching the end, for instance because it could not be opened, is
            // reported as unreadable.
            if (!in && !in.eof()) {
                return Refused(LedgerFault::ReadOnly, "The records file " + name + " cannot be read.");
            }
            // The literal has 15 characters and its closing zero byte is the 16th, which is part
            // of SQLite's header and is compared too.
            if (in.gcount() < 16 || std::memcmp(header, "SQLite format 3", 16) != 0) {
                return Refused(LedgerFault::NotSqlite,
                               "The records file " + name + " is not a records database (not SQLite); it was left as it is.");
            }
        }
    } else if (access == LedgerAccess::Read) {
        // Reading never creates a file, so a missing ledger is reported as having no records yet.
        return Refused(LedgerFault::Io, "There are no records yet: " + name + " does not exist.");
    } else if (!MakePrivateDirectory(file.parent_path(), error)) {
        return Refused(error == std::errc::no_space_on_device ? LedgerFault::Full : LedgerFault::ReadOnly,
                       "The folder of the records file " + name + " cannot be made: " + error.message() + ".");
    }

    sqlite3* db = nullptr;
    // One thread at a time uses a ledger (the command's, then its job's, which
    // the job runner hands over in order): no locking on every call.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (access == LedgerAccess::Record ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    // SQLite gives a handle even when opening fails, and leaves it null only when it could not
    // allocate one.
    if (db == nullptr) return Refused(LedgerFault::Io, "The records file " + name + " cannot be opened (out of memory).");
    // The ledger takes the handle before rc is looked at, so every return below closes it, and
    // Fail can read the reason for a failed open from it.
    auto ledger = std::make_unique<SqliteLedger>(db, file);
    LedgerOpen open;
    std::string words;
    const auto fail = [&](LedgerFault fault, std::string why) {
        open.fault = fault;
        open.error = std::move(why);
        open.ledger.reset();
        return std::move(open);
    };
    if (rc != SQLITE_OK) {
        ledger->Fail(rc, words);
        return fail(ledger->LastFault(), words);
    }
    // Turned on right after opening so that later errors carry their detail; FaultOf reduces them
    // to the primary code.
    sqlite3_extended_result_codes(db, 1);
    // Set before the first query, so that Inspect and everything after it wait for another
    // program's lock instead of failing at once.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // SQLite may open a write-protected file read-only even though writing was asked for, so the
    // handle is asked what it got.
    const bool readOnly = sqlite3_db_readonly(db, "main") == 1;
    if (readOnly && access == LedgerAccess::Record) {
        return fail(LedgerFault::ReadOnly, "The records file " + name + " cannot be written (read-only).");
    }
    // Has to come before the switch to WAL, which writes to the file's header.
    if (!ledger->Inspect(words)) return fail(ledger->LastFault(), words);
    // Reads of a long listing straight from the mapped file.
    if (!ledger->Exec("PRAGMA mmap_size = 268435456", words)) return fail(ledger->LastFault(), words);
    // In WAL mode: every commit survives the program's end, however it
    // ends; the WAL is synced at checkpoints (docs/records.md).
    if (!ledger->Exec("PRAGMA synchronous = NORMAL", words)) return fail(ledger->LastFault(), words);
    // A file opened read-only keeps the journal mode it has, since changing it would be a write.
    if (!readOnly) {
        Statement wal(db, "PRAGMA journal_mode = WAL");
        const int walRc = wal.Ok() ? wal.Step() : wal.Prepared();
        if (walRc != SQLITE_ROW) {
            ledger->Fail(walRc, words);
            return fail(ledger->LastFault(), words);
        }
    }
    // A read-only file passes only if its schema is already current; an older one is refused with
    // the reason.
    if (!ledger->Migrate(!readOnly, words)) return fail(ledger->LastFault(), words);
    open.ledger = std::move(ledger);
    return open;
}

}  // namespace trelvik::records
