// The ledger sent to a line's server: a real PostgreSQL 15 of the test's own
// (tests/support/TestPostgres.h), ledgers in a folder of the test's.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "records/Ledger.h"
#include "records/BackgroundSync.h"
#include "records/ServerSync.h"
#include "tests/support/DelayProxy.h"
#include "tests/support/PostgresTest.h"

namespace fs = std::filesystem;

namespace trelvik::records {
namespace {

using trelvik::testing::TestPostgres;

// Each test fills a ledger file in its own folder, sends it with SyncToServer or a BackgroundSync,
// then checks two things against each other: the counts the sync reports and the rows found in the
// server's tables. The folder, the running server and the SQL helper Scalar come from the base
// class.
class ServerSync : public trelvik::testing::PostgresTest {
protected:
    ServerSync() : PostgresTest("trelvik-sync-") {}

    std::unique_ptr<Ledger> Bench(const std::string& name)
    {
        // The name alone picks the file, so a second call with the same name reopens the same
        // records. Tests use this to close a ledger and go on with it later.
        LedgerOpen open = OpenLedger(folder_ / (name + ".sqlite"));
        // Not an ASSERT, because that returns without a value and this function must return one.
        // After a failed open the caller gets a null pointer.
        EXPECT_TRUE(open.ledger) << open.error;
        return std::move(open.ledger);
    }

    // `count` records of `station`, the first an auto-tune with an instrument.
    static std::vector<Record> Fill(Ledger& ledger, const std::string& station, int count)
    {
        std::vector<Record> records;
        for (int i = 0; i < count; ++i) {
            Record r;
            r.serial = station + "-SN" + std::to_string(i);
            r.kind = i == 0 ? RecordKind::Autotune : RecordKind::Read;
            r.station = station;
            // The quote and the SQL would break or change any statement this name was pasted into.
            // It has to come back from the server unaltered.
            r.operatorName = "o'brien; DROP TABLE trelvik_records; --";
            r.toolVersion = "test";
            // Characters outside ASCII and double quotes, to show that text survives the way to
            // the server and back.
            r.message = "ünïcode \"quoted\"";
            if (i == 0) r.instruments.push_back({"power-meter", "TCPIP::10.0.0.9::5025::SOCKET", "ACME,PM1", "2027-01-31"});
            std::string error;
            EXPECT_TRUE(ledger.Begin(r, error)) << error;
            // Copied after Begin, so the copy holds whatever Begin set in the record and can be
            // handed to Update later.
            records.push_back(r);
        }
        return records;
    }

};

TEST_F(ServerSync, SendsEveryRecordOnceAndAChangeLater)
{
    auto ledger = Bench("bench-1");
    std::vector<Record> records = Fill(*ledger, "bench-1", 7);

    SyncResult first = SyncToServer(*ledger, server_->Connection());
    ASSERT_TRUE(first.Ok()) << first.error;
    EXPECT_EQ(first.sent, 7u);
    EXPECT_EQ(first.waiting, 0);
    // The two counts are equal only if no id is stored twice, so "7/7" shows both that all arrived
    // and that none was doubled.
    EXPECT_EQ(Scalar("SELECT count(*) || '/' || count(DISTINCT id) FROM trelvik_records"), "7/7");
    EXPECT_EQ(Scalar("SELECT version FROM trelvik_schema"), std::to_string(kServerSchemaVersion));

    // Nothing changed on the bench since the first run, so there is nothing to send.
    SyncResult again = SyncToServer(*ledger, server_->Connection());
    ASSERT_TRUE(again.Ok()) << again.error;
    EXPECT_EQ(again.sent, 0u);
    EXPECT_EQ(Scalar("SELECT count(*) FROM trelvik_records"), "7");

    // The record completed later replaces the server's open copy.
    Record& open = records[3];
    open.ended = UtcNow();
    open.outcome = "ok";
    open.exitStatus = 0;
    std::string error;
    ASSERT_TRUE(ledger->Update(open, error)) << error;
    SyncResult later = SyncToServer(*ledger, server_->Connection());
    ASSERT_TRUE(later.Ok()) << later.error;
    // Update puts only the changed record back in the queue; the other six stay marked as sent.
    EXPECT_EQ(later.sent, 1u);
    ServerRecords back = ListFromServer(server_->Connection(), {.serial = open.serial});
    ASSERT_TRUE(back.Ok()) << back.error;
    ASSERT_EQ(back.records.size(), 1u);
    EXPECT_EQ(back.records[0].outcome, "ok");
    // Revision 2 comes from one Begin followed by one Update.
    EXPECT_EQ(back.records[0].revision, 2);
    EXPECT_EQ(back.records[0].ended, open.ended);
    EXPECT_EQ(back.records[0].operatorName, open.operatorName);
    EXPECT_EQ(back.records[0].message, open.message);
}

TEST_F(ServerSync, AnOlderCopyOfTheLedgerSentAgainChangesNothing)
{
    // A bench that died after the server committed but before it marked the
    // records sends them again: the server keeps its newer revision.
    auto ledger = Bench("bench-1");
    std::vector<Record> records = Fill(*ledger, "bench-1", 3);
    // The ledger is closed before its file is copied, so that the copy is not taken from a
    // database in use.
    ledger.reset();
    fs::copy_file(folder_ / "bench-1.sqlite", folder_ / "bench-1-old.sqlite");
    ledger = Bench("bench-1");
    // The record from Fill still fits the reopened ledger, since that is the same file. The copy
    // keeps this record at its first revision.
    records[1].outcome = "ok";
    std::string error;
    ASSERT_TRUE(ledger->Update(records[1], error)) << error;
    ASSERT_TRUE(SyncToServer(*ledger, server_->Connection()).Ok());

    auto old = Bench("bench-1-old");
    SyncResult stale = SyncToServer(*old, server_->Connection());
    ASSERT_TRUE(stale.Ok()) << stale.error;
    // The copy was taken before any sync, so all three records still wait in it. They count as
    // sent although the server's rows do not change: sent tells what the bench is rid of, not what
    // the server altered.
    EXPECT_EQ(stale.sent, 3u);
    EXPECT_EQ(Scalar("SELECT count(*) FROM trelvik_records"), "3");
    EXPECT_EQ(Scalar("SELECT outcome || ' ' || revision FROM trelvik_records WHERE serial = 'bench-1-SN1'"), "ok 2");
}

TEST_F(ServerSync, TwoBenchesAtOnceOnAnEmptyServer)
{
    // Both create the schema and send at the same time.
    auto one = Bench("bench-1");
    auto two = Bench("bench-2");
    Fill(*one, "bench-1", 40);
    Fill(*two, "bench-2", 40);
    // Each thread writes its own element and the results are read only after both joins, so they
    // need no lock.
    SyncResult results[2];
    std::thread first([&] { results[0] = SyncToServer(*one, server_->Connection()); });
    std::thread second([&] { results[1] = SyncToServer(*two, server_->Connection()); });
    first.join();
    second.join();
    for (const SyncResult& result : results) {
        EXPECT_TRUE(result.Ok()) << result.error;
        EXPECT_EQ(result.sent, 40u);
        EXPECT_EQ(result.waiting, 0);
    }
    EXPECT_EQ(Scalar("SELECT count(*) || '/' || count(DISTINCT id) FROM trelvik_records"), "80/80");

    // Every bench's records read back, the tune with its instrument.
    ServerRecords all = ListFromServer(server_->Connection(), {});
    ASSERT_TRUE(all.Ok()) << all.error;
    EXPECT_EQ(all.records.size(), 80u);
    ServerRecords tunes = ListFromServer(server_->Connection(), {.kind = RecordKind::Autotune});
    ASSERT_TRUE(tunes.Ok()) << tunes.error;
    // Fill makes only the first record of a station an auto-tune, so two benches give two.
    ASSERT_EQ(tunes.records.size(), 2u);
    std::set<std::string> stations;
    for (const Record& r : tunes.records) {
        stations.insert(r.station);
        // An ASSERT, since the next line indexes the list and must not run on an empty one.
        ASSERT_EQ(r.instruments.size(), 1u);
        EXPECT_EQ(r.instruments[0].calibrationDue, "2027-01-31");
    }
    EXPECT_EQ(stations, (std::set<std::string>{"bench-1", "bench-2"}));
}

TEST_F(ServerSync, TheServerStoppedMidWayAndStartedAgain)
{
    auto ledger = Bench("bench-1");
    Fill(*ledger, "bench-1", 12);
    // The callback gets the number sent so far. Stopping the server at 5 makes the sixth record
    // the first to fail, which leaves 12 - 5 = 7 waiting.
    SyncResult cut = SyncToServer(*ledger, server_->Connection(), {.afterEach = [&](std::size_t sent) {
                                                                       if (sent == 5) server_->Stop("fast");
                                                                   }});
    // The connection had been made and was then lost, which is a different fault from a server
    // that never answers, as in the next run.
    EXPECT_EQ(cut.fault, SyncFault::Server) << cut.error;
    EXPECT_NE(cut.error.find("wait on this bench"), std::string::npos) << cut.error;
    EXPECT_EQ(cut.sent, 5u);
    EXPECT_EQ(cut.waiting, 7);

    // While it is down: a clear word, and everything still waits.
    SyncResult down = SyncToServer(*ledger, server_->Connection());
    EXPECT_EQ(down.fault, SyncFault::Unreachable) << down.error;
    EXPECT_EQ(down.waiting, 7);

    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
    SyncResult rest = SyncToServer(*ledger, server_->Connection());
    ASSERT_TRUE(rest.Ok()) << rest.error;
    EXPECT_EQ(rest.sent, 7u);
    // Five rows from before the stop and seven from after it, with no id twice: the record that
    // was cut off was not stored a second time.
    EXPECT_EQ(Scalar("SELECT count(*) || '/' || count(DISTINCT id) FROM trelvik_records"), "12/12");
}

TEST_F(ServerSync, TheServerKilledMidWayAndStartedAgain)
{
    auto ledger = Bench("bench-1");
    Fill(*ledger, "bench-1", 12);
    SyncResult cut = SyncToServer(*ledger, server_->Connection(), {.afterEach = [&](std::size_t sent) {
                                                                       // An immediate stop skips the clean shutdown, so
                                                                       // PostgreSQL has to recover from its log at the next
                                                                       // start. The four records already marked as sent
                                                                       // must survive that, for the bench will not send
                                                                       // them again.
                                                                       if (sent == 4) server_->Stop("immediate");
                                                                   }});
    // Only failure is required here, not a particular fault, unlike after the fast stop.
    EXPECT_FALSE(cut.Ok());
    EXPECT_EQ(cut.sent, 4u);
    EXPECT_EQ(cut.waiting, 8);
    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
    SyncResult rest = SyncToServer(*ledger, server_->Connection());
    ASSERT_TRUE(rest.Ok()) << rest.error;
    EXPECT_EQ(rest.sent, 8u);
    EXPECT_EQ(Scalar("SELECT count(*) || '/' || count(DISTINCT id) FROM trelvik_records"), "12/12");
}

TEST_F(ServerSync, RefusedUnreachableAndBadServersKeepTheRecordsWaiting)
{
    auto ledger = Bench("bench-1");
    Fill(*ledger, "bench-1", 3);
    struct Case {
        const char* what;
        std::string connection;
        std::string password;
        SyncFault fault;
        // A piece of the message that the user must get to see for this fault.
        const char* words;
    };
    const Case cases[] = {
        {"a wrong password", server_->Connection(), "not-the-password", SyncFault::Refused, "refused the login"},
        {"no such role", server_->Connection("intruder"), TestPostgres::kPassword, SyncFault::Refused, "refused the login"},
        {"nothing on the port", "host=127.0.0.1 port=1 dbname=line user=trelvik connect_timeout=3",
         TestPostgres::kPassword, SyncFault::Unreachable, "cannot be reached"},
        {"a password in the string", server_->Connection() + " password=x", TestPostgres::kPassword,
         SyncFault::BadServer, "~/.pgpass"},
        {"not a connection string", "postgresql://[broken", TestPostgres::kPassword, SyncFault::BadServer,
         "cannot be used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The password is set apart from the connection string, because a string that carries one
        // is itself refused, as one of the cases shows.
        server_->UsePassword(c.password);
        SyncResult result = SyncToServer(*ledger, c.connection);
        EXPECT_EQ(result.fault, c.fault) << result.error;
        EXPECT_NE(result.error.find(c.words), std::string::npos) << result.error;
        EXPECT_EQ(result.sent, 0u);
        // All cases share one ledger, so a failure that wrongly marked a record as sent would also
        // show in the cases after it.
        EXPECT_EQ(result.waiting, 3);
    }
    // Set again so that the last sync does not depend on which case ran last. Its success shows
    // that the failures left the records fit to send.
    server_->UsePassword(TestPostgres::kPassword);
    EXPECT_TRUE(SyncToServer(*ledger, server_->Connection()).Ok());
}

TEST_F(ServerSync, ANewerServerSchemaIsRefusedAndLeftAsItIs)
{
    auto ledger = Bench("bench-1");
    Fill(*ledger, "bench-1", 2);
    std::string error;
    // Made by hand before any sync has run, so the first thing the sync meets is a schema version
    // above its own.
    ASSERT_TRUE(server_->Query("CREATE TABLE trelvik_schema (version integer NOT NULL); "
                               "INSERT INTO trelvik_schema VALUES (99)",
                               error))
        << error;
    SyncResult result = SyncToServer(*ledger, server_->Connection());
    EXPECT_EQ(result.fault, SyncFault::NewerSchema);
    EXPECT_NE(result.error.find("schema version 99, newer than this Trelvik knows"), std::string::npos) << result.error;
    EXPECT_EQ(result.waiting, 2);
    // No records table was made, so the version is checked before anything is created.
    EXPECT_EQ(Scalar("SELECT count(*) FROM pg_tables WHERE tablename = 'trelvik_records'"), "0");
    // Reading refuses the newer schema just as sending does.
    ServerRecords listed = ListFromServer(server_->Connection(), {});
    EXPECT_EQ(listed.fault, SyncFault::NewerSchema);
}

}  // namespace
}  // namespace trelvik::records

namespace trelvik::records {
namespace {

TEST_F(ServerSync, ARecordTheServerRefusesWaitsAndHoldsBackOnlyItsSerial)
{
    // A station typed on a Latin-1 keyboard: SQLite keeps the bytes, the
    // server refuses them as UTF-8.
    auto ledger = Bench("bench-1");
    Record bad;
    bad.serial = "SN-A";
    // The escape ends at the n, which is no hex digit. In UTF-8 the byte E9 opens a three-byte
    // character and n cannot continue one, so the text is invalid.
    bad.station = "b\xe9nch";
    Record later;
    later.serial = "SN-A";
    later.station = "bench";
    Record other;
    other.serial = "SN-B";
    other.station = "bench";
    std::string error;
    // The order matters: the bad record must come before the later one of the same serial for that
    // one to be held behind it. Pointers are used so that Begin works on the named records, which
    // are needed again below.
    for (Record* r : {&bad, &later, &other}) ASSERT_TRUE(ledger->Begin(*r, error)) << error;

    for (int attempt = 0; attempt < 2; ++attempt) {  // tried again, never dropped
        const SyncResult result = SyncToServer(*ledger, server_->Connection());
        EXPECT_EQ(result.fault, SyncFault::Rejected) << result.error;
        // Only SN-B can go, and it goes on the first attempt; the second finds just the two
        // records of SN-A.
        EXPECT_EQ(result.sent, attempt == 0 ? 1u : 0u);
        EXPECT_EQ(result.held, 1u);
        ASSERT_EQ(result.rejected.size(), 1u);
        EXPECT_EQ(result.rejected[0].id, bad.id);
        EXPECT_NE(result.rejected[0].error.find("UTF8"), std::string::npos) << result.rejected[0].error;
        // One rejected and one held. The held record is counted apart and is not in the rejected
        // list.
        EXPECT_EQ(result.waiting, 2);
    }
    EXPECT_EQ(Scalar("SELECT string_agg(serial, ',') FROM trelvik_records"), "SN-B");

    // Put right on the bench, it goes, and the record held behind it after it.
    bad.station = "bench";
    ASSERT_TRUE(ledger->Update(bad, error)) << error;
    const SyncResult fixed = SyncToServer(*ledger, server_->Connection());
    ASSERT_TRUE(fixed.Ok()) << fixed.error;
    // The corrected record and the one that was held behind it.
    EXPECT_EQ(fixed.sent, 2u);
    EXPECT_EQ(fixed.waiting, 0);
    EXPECT_EQ(Scalar("SELECT count(*) FROM trelvik_records WHERE serial = 'SN-A'"), "2");
}

TEST_F(ServerSync, BackgroundSyncSendsOnStartAndOnRequestAndWaitsOutADeadServer)
{
    // The temporary ledger is closed at the end of this statement, before the background sync is
    // given the file.
    Fill(*Bench("bench-1"), "bench-1", 3);
    const fs::path file = folder_ / "bench-1.sqlite";
    std::vector<std::int64_t> told;
    // Declared outside the block, as is the list, so that both outlive the sync whose callback
    // uses them. The lock allows that callback to run on another thread.
    std::mutex toldMutex;
    {
        BackgroundSync sync(file, server_->Connection(), [&](const BackgroundSync::State& state) {
            const std::lock_guard lock(toldMutex);
            told.push_back(state.waiting);
        });
        // No request has been made yet: starting the sync is enough to send what waits.
        ASSERT_TRUE(sync.WaitIdle(std::chrono::seconds(60)));
        EXPECT_EQ(sync.Current().fault, SyncFault::None) << sync.Current().error;
        EXPECT_EQ(Scalar("SELECT count(*) FROM trelvik_records"), "3");

        ASSERT_TRUE(server_->Stop("fast"));
        // The serials start again at SN0 and repeat two already sent. These are still new records,
        // which is why five rows are expected at the end.
        Fill(*Bench("bench-1"), "bench-1", 2);
        sync.Request();
        // Idle means that the attempt is over, not that it succeeded: the wait returns true with
        // the server down.
        ASSERT_TRUE(sync.WaitIdle(std::chrono::seconds(60)));
        EXPECT_EQ(sync.Current().fault, SyncFault::Unreachable);
        EXPECT_EQ(sync.Current().waiting, 2);

        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        sync.Request();
        ASSERT_TRUE(sync.WaitIdle(std::chrono::seconds(60)));
        EXPECT_EQ(sync.Current().waiting, 0) << sync.Current().error;
    }
    EXPECT_EQ(Scalar("SELECT count(*) FROM trelvik_records"), "5");
    const std::lock_guard lock(toldMutex);
    // One report for each round: all sent at the start, two waiting while the server was down,
    // none after it came back.
    EXPECT_EQ(told, (std::vector<std::int64_t>{0, 2, 0}));
}

TEST_F(ServerSync, FourBenchesRecordingWhileTheirBackgroundSyncsSend)
{
    // Each bench begins and completes its records while its own background
    // sync sends (asked after each, as the front ends do): every record
    // reaches the server once, at its completed revision.
    constexpr int kBenches = 4;
    constexpr int kRecords = 25;
    std::vector<std::thread> benches;
    for (int b = 0; b < kBenches; ++b) {
        // The number is captured by value because the loop changes it while the threads run. A
        // failed ASSERT in here ends only this bench's thread.
        benches.emplace_back([&, b] {
            const std::string station = "bench-" + std::to_string(b + 1);
            const fs::path file = folder_ / (station + ".sqlite");
            LedgerOpen open = OpenLedger(file);
            ASSERT_TRUE(open.ledger) << open.error;
            // Given the same file the ledger above has open, so recording and sending compete for
            // it. Being declared later, the sync is destroyed before that ledger.
            BackgroundSync sync(file, server_->Connection());
            for (int i = 0; i < kRecords; ++i) {
                Record r;
                r.serial = station + "-SN" + std::to_string(i);
                r.station = station;
                std::string error;
                ASSERT_TRUE(open.ledger->Begin(r, error)) << error;
                r.ended = UtcNow();
                r.outcome = "ok";
                ASSERT_TRUE(open.ledger->Update(r, error)) << error;
                sync.Request();
            }
            ASSERT_TRUE(sync.WaitIdle(std::chrono::seconds(120)));
            EXPECT_EQ(sync.Current().waiting, 0) << sync.Current().error;
        });
    }
    for (std::thread& bench : benches) bench.join();
    EXPECT_EQ(Scalar("SELECT count(*) || '/' || count(DISTINCT id) FROM trelvik_records"), "100/100");
    // A record may have been sent first while still open, depending on timing. Its row must end at
    // the completed revision all the same.
    EXPECT_EQ(Scalar("SELECT count(*) FROM trelvik_records WHERE outcome = 'ok' AND revision = 2"), "100");
}

TEST_F(ServerSync, AStalledServerHoldsNoBackgroundSyncAndTheRecordsWait)
{
    // The server's bytes never come back within the test: the program that
    // ends drops the connection at once, and the records wait.
    Fill(*Bench("bench-1"), "bench-1", 3);
    // The wildcards stand for the port, which is the proxy's and not known yet, and for the
    // database. The temporary stream closes the file at the end of the statement, so the line is
    // on disk before it is read.
    std::ofstream(folder_ / "pgpass") << "127.0.0.1:*:*:trelvik:" << TestPostgres::kPassword << "\n";
    // libpq ignores a password file that the group or others can access.
    fs::permissions(folder_ / "pgpass", fs::perms::owner_read | fs::perms::owner_write);
    ::setenv("PGPASSFILE", (folder_ / "pgpass").c_str(), 1);
    trelvik::testing::DelayProxy proxy(server_->Port(), std::chrono::hours(1));
    {
        BackgroundSync sync(folder_ / "bench-1.sqlite",
                            "host=127.0.0.1 port=" + std::to_string(proxy.Port()) + " dbname=line user=trelvik");
        while (proxy.Connections() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The wait has to time out. This proves that an attempt is still stuck when the block ends
        // and the sync is destroyed.
        EXPECT_FALSE(sync.WaitIdle(std::chrono::milliseconds(200)));
    }  // must return, not wait out connect_timeout
    std::string error;
    // Counted in a newly opened ledger after the sync is gone: breaking off the attempt marked
    // nothing as sent.
    EXPECT_EQ(Bench("bench-1")->WaitingCount(error), 3) << error;
}

}  // namespace
}  // namespace trelvik::records
