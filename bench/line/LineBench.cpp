// The line's server and the line report:
//   SyncToLoopback/N   records::SyncToServer of a ledger of N waiting
//                      records (one in five a tune with its profile and
//                      readings) to a PostgreSQL 15 of the bench's own on the
//                      loopback (tests/support/TestPostgres), each record in
//                      its own transaction; the server's tables emptied and
//                      the ledger's marks cleared between runs
//   ReportProcess/N    trelvik-cli records report -o FILE as a whole process
//                      over a ledger of N finished tunes (11 settings each)

#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "records/Ledger.h"
#include "records/ServerSync.h"
#include "tests/support/TestPostgres.h"

namespace fs = std::filesystem;
using namespace trelvik::records;

namespace {

// The process id in the path keeps two bench runs at the same time apart, and main removes the
// whole tree by the same path. create_directories accepts a folder that is already there, so a
// repeated call with one name gives the same place.
fs::path Scratch(const std::string& name)
{
    const fs::path dir = fs::temp_directory_path() / ("trelvik-line-bench-" + std::to_string(::getpid())) / name;
    fs::create_directories(dir);
    return dir;
}

// A tune's detail as trelvik-cli records it: 10 power settings and the pot.
std::string TuneDetail(int n)
{
    std::string settings;
    for (int band = 1; band <= 5; ++band) {
        for (const char* level : {"low", "high"}) {
            // The error depends on n and band alone, so runs repeat and both levels of a band
            // share it. It spans -0.20 to +0.20 dB, inside the 0.3 dB tolerance written below: n =
            // 0 with band 1 gives 13 % 41 - 20 = -7, so -0.07 dB and a low reading of 29.93 dBm.
            const double error = ((n * 7 + band * 13) % 41 - 20) / 100.0;
            settings += std::string(settings.empty() ? "" : ",") + "{\"setting\":\"F" + std::to_string(band) + "-" + level +
                        "\",\"end\":\"in-tolerance\",\"pass\":true,\"test_mhz\":" + std::to_string(403 + band * 10) +
                        ",\"before\":{\"code\":30,\"volts\":\"1.50\"},\"after\":{\"code\":" +
                        std::to_string(28 + (n + band) % 9) + ",\"volts\":\"1.40\"},\"target_dbm\":" +
                        (level[0] == 'l' ? "30.0" : "36.99") + ",\"target_w\":1.0,\"tolerance_db\":0.3,\"measured_dbm\":" +
                        std::to_string((level[0] == 'l' ? 30.0 : 36.99) + error) +
                        ",\"measured_w\":1.0,\"readings\":[{\"code\":30,\"dbm\":30.4},{\"code\":29,\"dbm\":30.1}]}";
        }
    }
    // The pot entry follows ten others, so its comma needs no test. Its error stays within 150 Hz
    // either way, under the 435 Hz limit: n = 200 gives pot 133 and 50 Hz.
    settings += ",{\"setting\":\"vctcxo\",\"end\":\"in-tolerance\",\"pass\":true,\"test_mhz\":435.0,\"before\":{\"pot\":"
                "128},\"after\":{\"pot\":" + std::to_string(120 + n % 17) + "},\"max_error_hz\":435.0,"
                "\"measured_error_hz\":" + std::to_string(n % 301 - 150) + ",\"readings\":[{\"pot\":128,\"error_hz\":90.0}]}";
    return "{\"report\":\"trelvik auto-tune\",\"end\":\"completed\",\"settings\":[" + settings + "]}";
}

// A ledger of `count` records written straight through SQLite (the
// ledger's own commits are synced one by one, far too slow to fill it).
fs::path Ledger(const std::string& name, int count, int tuneEvery)
{
    const fs::path file = Scratch(name) / "records.sqlite";
    // A ledger already filled under this name is reused whatever count and tuneEvery say, so each
    // benchmark passes a name of its own.
    if (fs::exists(file)) return file;
    // The result is a temporary, destroyed at the semicolon, so this handle is gone before the raw
    // connection below opens the file.
    OpenLedger(file);  // the schema
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* put = nullptr;
    // ?4 fills both started and ended and ?7 both blocks, so nine bindings cover the seventeen
    // columns.
    sqlite3_prepare_v2(db,
                       "INSERT INTO records (id, serial, kind, started, ended, outcome, message, exit_status, station, "
                       "operator, tool_version, port, block_before, block_after, backup_file, tuning_profile, "
                       "tune_detail) VALUES (?1, ?2, ?3, ?4, ?4, ?5, 'done', 0, ?6, 'ann', '2.0', '/dev/ttyUSB0', ?7, "
                       "?7, '', ?8, ?9)",
                       -1, &put, nullptr);
    const std::string block = "5a01101416181a1c00042c2e303234000093a4b5c6d7000020002000";
    const std::string profile(1200, 'p');
    for (int i = 0; i < count; ++i) {
        const bool tune = i % tuneEvery == 0;
        const std::string id = NewRecordId();
        // About a tenth of the records repeat an earlier serial: with count 10000 the divisor is
        // 9001, so record 9001 is SN-0 again.
        const std::string serial = "SN-" + std::to_string(i % (count * 9 / 10 + 1));
        char started[40];
        // The day stops at 28, which exists in every month. The fields wrap separately, so the
        // times do not rise steadily with i; record 9999 gets 2026-02-06T22:39:28.
        std::snprintf(started, sizeof started, "2026-%02d-%02dT%02d:%02d:%02d.000Z", 1 + i / 9000 % 12, 1 + i / 300 % 28,
                      i / 60 % 24, i % 60, i % 59);
        const std::string station = "bench-" + std::to_string(i % 4 + 1);
        const std::string detail = tune ? TuneDetail(i) : "";
        // SQLITE_TRANSIENT makes SQLite copy the text, because these strings die at the end of the
        // pass. The literals bound as SQLITE_STATIC outlive the statement and need no copy.
        sqlite3_bind_text(put, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 2, serial.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 3, tune ? "autotune" : "read", -1, SQLITE_STATIC);
        sqlite3_bind_text(put, 4, started, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 5, i % 13 == 0 ? "not-in-tolerance" : "ok", -1, SQLITE_STATIC);
        sqlite3_bind_text(put, 6, station.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 7, block.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 8, tune ? profile.c_str() : "", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(put, 9, detail.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(put);
        // A stepped statement must be reset before it is bound again. The reset keeps the old
        // bindings, so all nine are set on every pass.
        sqlite3_reset(put);
    }
    // sqlite3_close refuses a connection that still has an unfinalized statement, so this comes
    // first.
    sqlite3_finalize(put);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return file;
}

void SyncToLoopback(benchmark::State& state)
{
    if (const auto missing = trelvik::testing::TestPostgres::Missing()) {
        state.SkipWithError(missing->c_str());
        return;
    }
    trelvik::testing::TestPostgres server;
    std::string error;
    if (!server.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    server.UsePassword(trelvik::testing::TestPostgres::kPassword);
    const int count = static_cast<int>(state.range(0));
    const fs::path file = Ledger("sync", count, 5);
    for (auto _ : state) {
        state.PauseTiming();
        // Each run meets a server without these tables, so no rows of an earlier run can turn
        // inserts into updates.
        server.Query("DROP TABLE IF EXISTS trelvik_record_instruments, trelvik_records, trelvik_schema", error);
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        // The count check after the sync relies on this: records still marked from the run before
        // would not be waiting, and fewer than count would be sent.
        sqlite3_exec(db, "UPDATE records SET synced_revision = 0", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        LedgerOpen open = OpenLedger(file);
        state.ResumeTiming();
        const SyncResult result = SyncToServer(*open.ledger, server.Connection());
        // A sync that reports success but sent another number of records also fails the run, since
        // the rate below assumes count records per iteration.
        if (!result.Ok() || result.sent != static_cast<std::size_t>(count)) state.SkipWithError(result.error.c_str());
    }
    // kIsRate divides the total by the measured time: three iterations of 10000 records in 15 s
    // would show 2000 per second.
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}
// Real time is used because much of the work happens in the server's processes, which this
// process's CPU time leaves out.
BENCHMARK(SyncToLoopback)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void ReportProcess(benchmark::State& state)
{
    const fs::path file = Ledger("report", static_cast<int>(state.range(0)), 1);
    // Two levels up from report/records.sqlite is the bench's own root folder, which serves as the
    // data home of the child process.
    const fs::path data = file.parent_path().parent_path();
    fs::create_directories(data / "trelvik");
    // create_symlink throws when the link exists, so a second call of this function must skip it.
    if (!fs::exists(data / "trelvik" / "records.sqlite")) fs::create_symlink(file, data / "trelvik" / "records.sqlite");
    const std::string command = "XDG_DATA_HOME='" + data.string() + "' '" TRELVIK_CLI_PATH "' records report -o '" +
                                (data / "line.html").string() + "' > /dev/null";
    // RUSAGE_CHILDREN adds up all children waited for so far, including those of earlier
    // benchmarks, so only the difference across the loop belongs to the reports.
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    for (auto _ : state) {
        // std::system waits for the command, which is what brings its CPU time into the children's
        // total.
        if (std::system(command.c_str()) != 0) state.SkipWithError("records report failed");
    }
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    // The machine is shared: the process's own CPU time beside the wall time.
    state.counters["child_cpu_s"] = (seconds(after.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_utime) -
                                     seconds(before.ru_stime)) / static_cast<double>(state.iterations());
}
BENCHMARK(ReportProcess)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// A main of its own, in place of BENCHMARK_MAIN, leaves room to delete the scratch tree once the
// benchmarks have run. The error_code overload keeps a failed removal from throwing.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() / ("trelvik-line-bench-" + std::to_string(::getpid())), ignored);
    return 0;
}
