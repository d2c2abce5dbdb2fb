// The ledger's cost to a job, and records list over a large ledger.
//
//   RecordJob           what recording adds to a job that the program's
//                       ledger is already open for: the record begun, the
//                       block before written, the record completed (three
//                       committed transactions, in the WAL, none synced on
//                       its own: docs/records.md)
//   OpenAndRecordJob    the same with the ledger opened first, as each
//                       trelvik-cli run does
//   ListProcess/N       trelvik-cli records list (text, or --json) as a
//                       whole process over a ledger of N records

#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "records/Ledger.h"

namespace fs = std::filesystem;
using namespace trelvik::records;

namespace {

// The folder is the same for every call with one name in this process, which lets LargeLedger find
// a ledger it filled earlier.
fs::path Scratch(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("trelvik-records-bench-" + std::to_string(::getpid())) / name;
    fs::create_directories(dir);
    return dir;
}

// The fields follow from n alone. Serials repeat every 500 records and every fifth is a tune, so n
// = 505 gives SN-5 as Autotune and n = 507 gives SN-7 as Read.
Record Sample(int n)
{
    Record r;
    r.serial = "SN-" + std::to_string(n % 500);
    r.kind = n % 5 == 0 ? RecordKind::Autotune : RecordKind::Read;
    r.station = "bench-3";
    r.operatorName = "ann";
    r.toolVersion = "2.0";
    r.port = "/dev/ttyUSB0";
    return r;
}

// With open false, all iterations share one handle; with open true, each iteration also pays for
// opening the ledger and closing it again.
void RecordJob(benchmark::State& state, bool open)
{
    // Each variant has its own file, so neither works on a ledger grown by the other.
    const fs::path file = Scratch(open ? "open" : "job") / "records.sqlite";
    // This opening is outside the timed loop and creates the file for both variants, so
    // opened_each_time measures opening an existing ledger.
    LedgerOpen kept = OpenLedger(file);
    if (!kept.ledger) {
        state.SkipWithError(kept.error.c_str());
        return;
    }
    int n = 0;
    std::string error;
    for (auto _ : state) {
        // Declared inside the loop so that the handle is released at the end of each pass, before
        // the next one opens the file.
        LedgerOpen fresh;
        Ledger* ledger = kept.ledger.get();
        if (open) {
            fresh = OpenLedger(file);
            ledger = fresh.ledger.get();
        }
        Record r = Sample(n++);
        bool ok = ledger->Begin(r, error);
        r.blockBefore = std::string(56, 'a');
        r.backupFile = "/home/ann/.local/share/trelvik/backups/SN-1_2026-12-18_080000.trelvik-block";
        // The && skips the remaining steps after a failure, so error still holds the message of
        // the step that failed.
        ok = ok && ledger->Update(r, error);
        r.blockAfter = std::string(56, 'b');
        r.ended = UtcNow();
        r.outcome = "ok";
        ok = ok && ledger->Update(r, error);
        if (!ok) state.SkipWithError(error.c_str());
    }
}
// The fixed 200 iterations also fix how far the ledger grows: one record per iteration.
BENCHMARK_CAPTURE(RecordJob, ledger_open, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK_CAPTURE(RecordJob, opened_each_time, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// A ledger of `count` records, filled in one transaction through SQLite
// itself (a record at a time would take minutes of syncs).
fs::path LargeLedger(int count)
{
    const fs::path data = Scratch("large-" + std::to_string(count));
    const fs::path file = data / "trelvik" / "records.sqlite";
    // The three ListProcess variants ask for the same count, so the first one fills the ledger and
    // the others reuse it.
    if (fs::exists(file)) return data;
    fs::create_directories(file.parent_path());
    OpenLedger(file);  // the schema
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* put = nullptr;
    // ?4 stands for both started and ended and ?5 for both blocks; the values that never vary are
    // literals in the statement.
    sqlite3_prepare_v2(db,
                       "INSERT INTO records (id, serial, kind, started, ended, outcome, message, exit_status, station, "
                       "operator, tool_version, port, block_before, block_after, backup_file) VALUES (?1, ?2, ?3, ?4, "
                       "?4, 'ok', 'Read the tuning block from /dev/ttyUSB0.', 0, 'bench-3', 'ann', '2.0', "
                       "'/dev/ttyUSB0', ?5, ?5, ?6)",
                       -1, &put, nullptr);
    const std::string block = "5a01101416181a1c00042c2e303234000093a4b5c6d7000020002000";
    for (int i = 0; i < count; ++i) {
        const Record r = Sample(i);
        const std::string id = NewRecordId();
        char started[40];
        // The text is 24 characters and a terminator, well inside the buffer. Record 300 becomes
        // 2026-01-02T05:00:05.000Z.
        std::snprintf(started, sizeof started, "2026-%02d-%02dT%02d:%02d:%02d.000Z", 1 + i / 9000 % 12, 1 + i / 300 % 28,
                      i / 60 % 24, i % 60, i % 59);
        // The bindings below pass length -1, which makes SQLite read up to a terminating zero, so
        // the name is first made a std::string.
        const std::string kind(KindName(r.kind));
        const std::string backup = "/home/ann/.local/share/trelvik/backups/" + r.serial + "_2026-12-18_080000.trelvik-block";
        sqlite3_bind_text(put, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 2, r.serial.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 3, kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 4, started, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 5, block.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 6, backup.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(put);
        // Without the reset, the bindings of the next pass would be refused.
        sqlite3_reset(put);
    }
    // The statement has to go before the connection, or sqlite3_close would return busy and leave
    // it open.
    sqlite3_finalize(put);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return data;
}

// The form is pasted into a shell command unquoted, so it may hold several arguments, as "--serial
// SN-7" does, or none.
void ListProcess(benchmark::State& state, const char* form)
{
    const fs::path data = LargeLedger(static_cast<int>(state.range(0)));
    // XDG_DATA_HOME is set for this command only and points the child at the bench's ledger. The
    // listing goes to /dev/null, so no terminal output slows the timing.
    const std::string command = "XDG_DATA_HOME='" + data.string() + "' '" TRELVIK_CLI_PATH "' records list " + form +
                                " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("records list failed");
    }
}
BENCHMARK_CAPTURE(ListProcess, text, "")->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK_CAPTURE(ListProcess, json, "--json")->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
// Sample repeats serials every 500 records, so SN-7 matches 200 of the 100000.
BENCHMARK_CAPTURE(ListProcess, one_serial, "--serial SN-7")->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

// The scratch tree can only go after the last benchmark, since the ledgers in it are shared
// between variants; hence a main of its own.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() / ("trelvik-records-bench-" + std::to_string(::getpid())), ignored);
    return 0;
}
