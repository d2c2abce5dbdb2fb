#pragma once
// A line's server: every bench's ledger sent to one PostgreSQL database the
// site runs and backs up (docs/line.md). The bench's SQLite ledger stays the
// record of truth; the server holds a copy of each record at the newest
// revision it was sent.
//
// Each record waiting (its revision newer than the one the server holds) is
// sent in the order it was begun, in a transaction of its own, by its id: an
// INSERT that updates the server's copy only when it holds an older
// revision, so a record sent twice (a bench that died between the server's
// commit and its own) changes nothing. The bench marks the record sent only
// after the server committed. The server's schema is created and brought
// forward by the tool (table trelvik_schema); a newer one is refused.
//
// The connection string is libpq's (a URL or key=value words). A password in
// it is refused: it comes from ~/.pgpass or PGPASSFILE. A connection that
// does not answer gives up after kConnectTimeoutSeconds unless the string
// sets connect_timeout itself. Every statement is bounded: the server ends
// one that runs past kStatementTimeoutSeconds (statement_timeout, set in the
// connection's options unless the string sets options itself), and the bench
// drops a connection that gives no answer for kAnswerSlackSeconds more (a
// slow or stalled network). A record the server refuses for its values (a
// data exception or a constraint) waits on the bench with the server's
// words; the records of other serials go on, the later ones of its serial
// wait behind it so each radio's records arrive in order.
//
// The build picks records/linux/ServerSync.cpp (libpq) or
// records/windows/ServerSync.cpp (the Windows cross build has no libpq).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "records/Ledger.h"

namespace trelvik::records {

// The server schema this program writes (trelvik_schema.version).
inline constexpr int kServerSchemaVersion = 1;
inline constexpr int kConnectTimeoutSeconds = 10;
inline constexpr int kStatementTimeoutSeconds = 15;
inline constexpr int kAnswerSlackSeconds = 5;

enum class SyncFault {
    None,
    Unavailable,  // this build has no server sync (Windows)
    BadServer,    // the connection string cannot be used (or holds a password)
    Unreachable,  // no server answered (down, wrong host or port, no network)
    Refused,      // the server answered but refused the login or the database
    NewerSchema,  // the server's schema is newer than this program knows
    Server,       // the server failed a statement, or the connection was lost mid-way
    Ledger,       // the bench's own ledger failed
    Rejected,     // the server refused one or more records for their values (the rest went)
    Stopped,      // the caller asked to stop (a program ending): what was not committed waits
};

// A record the server refused: it waits on the bench.
struct RejectedRecord {
    std::string id;
    std::string serial;
    std::string error;  // the server's words
};

struct SyncResult {
    SyncFault fault = SyncFault::None;
    std::string error;       // for a person: what went wrong; the records wait
    std::size_t sent = 0;    // records the server committed in this sync
    std::int64_t waiting = 0;  // records still waiting on the bench afterwards (-1 when unknown)
    std::vector<RejectedRecord> rejected;  // refused by the server, in the order tried
    std::size_t held = 0;  // not tried: a record of the same serial before them was refused
    bool Ok() const { return fault == SyncFault::None; }
};

struct SyncOptions {
    // Called after each record the server committed and the bench marked
    // (with the number sent so far).
    std::function<void(std::size_t sent)> afterEach = nullptr;
    // Asked often (every 50 ms while the server is awaited): true ends the
    // sync at once, the connection dropped and what was not committed
    // waiting.
    std::function<bool()> stop = nullptr;
};

// Sends every record waiting in `ledger` to the server.
SyncResult SyncToServer(Ledger& ledger, const std::string& connection, const SyncOptions& options = {});

struct ServerRecords {
    SyncFault fault = SyncFault::None;
    std::string error;
    std::vector<Record> records;  // newest first, with instruments when filter.withTune
    bool Ok() const { return fault == SyncFault::None; }
};

// Every bench's records the server holds, as `filter` asks (newest first).
// Reads only: a server without the schema holds no records.
ServerRecords ListFromServer(const std::string& connection, const RecordFilter& filter,
                             const std::function<bool()>& stop = {});

}  // namespace trelvik::records
