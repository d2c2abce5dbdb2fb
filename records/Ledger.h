#pragma once
// The radio's ledger: every read, write, load-and-write, restore and
// auto-tune of a radio kept as one record, keyed by the radio's serial, in
// an embedded SQLite database (records.sqlite in the data folder, beside the
// backups). docs/records.md describes the file and its schema.
//
// A record is begun (written, open) before the operation changes the radio
// and completed after it, so a program that dies mid-job leaves an open
// record that says so, never a missing one. The database is never truncated
// or replaced: a file that is not SQLite, is damaged, or carries a schema
// newer than this program knows is refused with words that say so.
//
// The build picks records/linux/Ledger.cpp (SQLite) or
// records/windows/Ledger.cpp (the Windows cross build has no SQLite: every
// Open reports the ledger unavailable in this build).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvik::records {

enum class RecordKind { Read, Write, LoadAndWrite, Restore, Autotune };

// "read", "write", "load-and-write", "restore", "autotune"
std::string_view KindName(RecordKind kind);
std::optional<RecordKind> ParseKind(std::string_view text);

// The schema this program writes (PRAGMA user_version).
inline constexpr int kSchemaVersion = 2;

// An instrument a tune read: its role, resource, *IDN? and calibration due
// date (YYYY-MM-DD, empty when the bench description gives none).
struct RecordInstrument {
    std::string role;
    std::string resource;
    std::string idn;
    std::string calibrationDue;
    bool operator==(const RecordInstrument&) const = default;
};

struct Record {
    std::string id;  // a random UUID (version 4), lower-case
    std::string serial;
    RecordKind kind = RecordKind::Read;
    std::string started;  // UTC, "2026-12-18T07:02:57.123Z"
    std::string ended;    // empty while the record is open
    std::string outcome = "open";  // "open", "ok", "failed", "interrupted", "not-in-tolerance", ...
    std::string message;  // for a person: how it ended
    int exitStatus = -1;  // the command's exit status; -1 while open
    std::string station;
    std::string operatorName;
    std::string toolVersion;
    std::string port;
    std::string blockBefore;  // hex, empty when not known
    std::string blockAfter;
    std::string backupFile;
    std::string reportFile;
    std::string tuningProfile;  // a tune: the tuning profile's whole content
    std::string tuneDetail;     // a tune: JSON of each setting's target, readings, end and code
    std::vector<RecordInstrument> instruments;
    // Bumped on every change: a copy kept elsewhere (a line's server) is
    // brought up to date when it holds an older revision.
    std::int64_t revision = 1;

    bool Open() const { return ended.empty(); }
};

struct RecordFilter {
    std::optional<std::string> serial = std::nullopt;
    std::optional<RecordKind> kind = std::nullopt;
    std::optional<std::string> since = std::nullopt;  // UTC text compared with started: "2026-03-01" or a whole time
    std::size_t limit = 0;             // 0: all
    bool withTune = true;  // false: a tune's profile and detail are left out (a listing)
    // Only what a listing's table shows: id, serial, kind, started, ended,
    // outcome, exit status, station and operator; no blocks, files or
    // instruments.
    bool summary = false;
};

// Why the ledger cannot be used.
enum class LedgerFault {
    None,
    Unavailable,  // this build has no ledger (Windows)
    NotSqlite,    // the file is something else
    Corrupt,      // SQLite says the file is damaged
    NewerSchema,  // written by a newer program
    ReadOnly,     // the file or its folder cannot be written
    Locked,       // another program held it past the busy time-out
    Full,         // no room on the disk (or past the file size limit)
    Io,           // any other failure of the file
};

class Ledger {
public:
    virtual ~Ledger() = default;

    // Writes `record` (its id made when empty, started and revision as
    // given) as an open record.
    virtual bool Begin(Record& record, std::string& error) = 0;
    // Writes every field of `record` (found by id) and its instruments,
    // bumping its revision: what an operation learnt part-way, or its end.
    virtual bool Update(Record& record, std::string& error) = 0;
    virtual std::vector<Record> List(const RecordFilter& filter, std::string& error) = 0;
    // The same records one at a time, newest first, none kept: a listing
    // of any length in little memory. False (error set) when the file fails.
    virtual bool Each(const RecordFilter& filter, const std::function<void(const Record&)>& take, std::string& error) = 0;
    // By whole id, or by a prefix of at least 8 characters that only one
    // record's id starts with.
    virtual std::optional<Record> Find(const std::string& idOrPrefix, std::string& error) = 0;
    // SQLite's integrity check: "ok", or what it found.
    virtual std::vector<std::string> Check(std::string& error) = 0;
    virtual int SchemaVersion() const = 0;

    // A line's server (records/ServerSync.h): the records whose revision the
    // server does not hold yet, in the order they were begun, at most
    // `limit`, with their instruments; and, once the server has committed a
    // record, the revision it holds now.
    virtual std::optional<std::vector<Record>> Waiting(std::size_t limit, std::string& error) = 0;
    virtual bool MarkSynced(const std::string& id, std::int64_t revision, std::string& error) = 0;
    virtual std::optional<std::int64_t> WaitingCount(std::string& error) = 0;

    LedgerFault LastFault() const { return fault_; }

protected:
    LedgerFault fault_ = LedgerFault::None;
};

struct LedgerOpen {
    std::unique_ptr<Ledger> ledger;  // null when it cannot be used
    LedgerFault fault = LedgerFault::None;
    std::string error;  // for a person: what is wrong and what was left as it was
};

// How the file is opened: a reader never migrates or creates anything.
enum class LedgerAccess { Record, Read };

// Opens (creating when missing, in Record access) the database in WAL mode
// with a busy time-out, migrating an older schema forward.
LedgerOpen OpenLedger(const std::filesystem::path& file, LedgerAccess access = LedgerAccess::Record);

// The data folder's records.sqlite, beside the backups.
std::filesystem::path LedgerFile();

// A new random UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string NewRecordId();
// Now in UTC, to the millisecond: "2026-12-18T07:02:57.123Z".
std::string UtcNow();
// A --since argument: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS]" (UTC). Nothing
// when it is no such date.
std::optional<std::string> ParseSince(std::string_view text);

}  // namespace trelvik::records

namespace trelvik::records {

// A serial, station or operator name: nothing, or why `value` cannot be
// used (control characters, longer than 64 bytes), starting with `what`.
std::optional<std::string> CheckRecordValue(const std::string& what, const std::string& value);
// The serial as a file name's first part: letters, digits, '.', '-', '_'
// (anything else as '_'); "unknown" when nothing is left.
std::string SerialFileName(const std::string& serial);

// What a record names when the bench and the user say nothing: the host's
// name, and the login name (records/linux/Host.cpp, records/windows/Host.cpp).
std::string DefaultStation();
std::string DefaultOperator();

}  // namespace trelvik::records
