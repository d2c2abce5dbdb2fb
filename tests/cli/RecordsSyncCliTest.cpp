// trelvik-cli records sync and records list --server: the real program in
// processes of its own against a PostgreSQL 15 of the test's own
// (tests/support/TestPostgres.h), its data and settings in a folder of the test's.

#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>

#include "records/Ledger.h"
#include "records/ServerSync.h"
#include "tests/support/CliProcess.h"
#include "tests/support/DelayProxy.h"
#include "tests/support/PostgresTest.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

using testing::Ran;
using testing::TestPostgres;

class RecordsSyncCli : public testing::PostgresTest {
protected:
    RecordsSyncCli() : PostgresTest("trelvik-sync-cli-") {}

    void SetUp() override
    {
        PostgresTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        home_ = folder_;
        fs::create_directories(home_ / "config" / "trelvik");
        fs::create_directories(home_ / "data" / "trelvik");
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    }

    static Ran Cli(std::vector<std::string> args) { return testing::RunCli(TRELVIK_CLI_PATH, std::move(args)); }

    // Records of `station` in the ledger at `file`, as the radio commands leave them.
    static void Fill(const fs::path& file, const std::string& station, int count)
    {
        records::LedgerOpen open = records::OpenLedger(file);
        ASSERT_TRUE(open.ledger) << open.error;
        for (int i = 0; i < count; ++i) {
            records::Record r;
            r.serial = station + "-SN" + std::to_string(i);
            r.station = station;
            r.operatorName = "ann";
            r.toolVersion = "test";
            std::string error;
            ASSERT_TRUE(open.ledger->Begin(r, error)) << error;
        }
    }

    fs::path Ledger() const { return home_ / "data" / "trelvik" / "records.sqlite"; }

    fs::path home_;
};

TEST_F(RecordsSyncCli, SyncSaysWhatWentAndWhatWaitsAndListReadsEveryBench)
{
    Fill(Ledger(), "bench-1", 3);

    Ran ran = Cli({"records", "sync"});
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_NE(ran.err.find("records.server"), std::string::npos) << ran.err;

    // Down, or the login refused: a status of its own, and the records wait.
    ran = Cli({"records", "sync", "--server", "host=127.0.0.1 port=1 dbname=line user=trelvik connect_timeout=3"});
    EXPECT_EQ(ran.status, 23) << ran.err;
    EXPECT_NE(ran.err.find("cannot be reached"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("Sent 0 records to the line's server; 3 wait on this bench."), std::string::npos) << ran.err;
    ran = Cli({"records", "sync", "--server", server_->Connection("intruder")});
    EXPECT_EQ(ran.status, 24) << ran.err;
    EXPECT_NE(ran.err.find("refused the login"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("3 wait"), std::string::npos) << ran.err;
    ran = Cli({"records", "sync", "--server", server_->Connection() + " password=x"});
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_NE(ran.err.find("~/.pgpass"), std::string::npos) << ran.err;

    // The bench file names the server.
    std::ofstream(home_ / "config" / "trelvik" / "bench") << "station bench-1\nrecords.server " << server_->Connection() << "\n";
    ran = Cli({"records", "sync"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Sent 3 records to the line's server; 0 wait on this bench.\n");
    ran = Cli({"records", "sync"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "Sent 0 records to the line's server; 0 wait on this bench.\n");

    // Another bench's records on the same server.
    const fs::path other = home_ / "bench-2.sqlite";
    Fill(other, "bench-2", 2);
    {
        records::LedgerOpen open = records::OpenLedger(other);
        ASSERT_TRUE(open.ledger) << open.error;
        ASSERT_TRUE(records::SyncToServer(*open.ledger, server_->Connection()).Ok());
    }
    ran = Cli({"records", "list", "--server", "--json"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const auto json = testing::OneJsonObject(ran.out);
    ASSERT_TRUE(json) << ran.out;
    std::set<std::string> serials;
    for (const auto& r : (*json)["records"]) serials.insert(r["serial"].get<std::string>());
    EXPECT_EQ(serials, (std::set<std::string>{"bench-1-SN0", "bench-1-SN1", "bench-1-SN2", "bench-2-SN0", "bench-2-SN1"}));
    ran = Cli({"records", "list", "--server", server_->Connection(), "--serial", "bench-2-SN1"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("bench-2-SN1"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("bench-1-SN"), std::string::npos) << ran.out;

    ran = Cli({"records", "show", "--server", "12345678"});
    EXPECT_EQ(ran.status, 2) << ran.err;
}

}  // namespace
}  // namespace trelvik

namespace trelvik {
namespace {

// A radio job on a bench whose settings name a server: its record goes to
// the server in the background; a stalled server neither fails the job nor
// holds the program past the send's bound.
TEST_F(RecordsSyncCli, ARadioJobSendsItsRecordInTheBackgroundAndNeverWaitsForAStalledServer)
{
    std::ofstream(home_ / "pgpass") << "127.0.0.1:*:*:trelvik:" << TestPostgres::kPassword << "\n";
    fs::permissions(home_ / "pgpass", fs::perms::owner_read | fs::perms::owner_write);
    ::setenv("PGPASSFILE", (home_ / "pgpass").c_str(), 1);
    const fs::path bench = home_ / "config" / "trelvik" / "bench";
    std::ofstream(bench) << "records.server " << server_->Connection() << "\n";
    Ran ran = Cli({"--demo", "--serial", "SN-1", "read"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err.find("wait"), std::string::npos) << ran.err;
    EXPECT_EQ(Scalar("SELECT serial || ' ' || kind || ' ' || outcome FROM trelvik_records"), "SN-1 read ok");

    testing::DelayProxy stalled(server_->Port(), std::chrono::hours(1));
    std::ofstream(bench, std::ios::trunc)
        << "records.server host=127.0.0.1 port=" << stalled.Port() << " dbname=line user=trelvik\n";
    ran = Cli({"--demo", "--serial", "SN-2", "read"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_GE(stalled.Connections(), 1);
    EXPECT_NE(ran.err.find("1 record waits on this bench for the line's server (the line's server did not take "
                           "them within 2 s)"),
              std::string::npos)
        << ran.err;
    // The send's bound (2 s), far from the 10 s a connection would wait.
    EXPECT_LT(ran.took, std::chrono::seconds(8));
    EXPECT_EQ(Scalar("SELECT count(*) FROM trelvik_records"), "1");

    std::ofstream(bench, std::ios::trunc) << "records.server " << server_->Connection() << "\n";
    ran = Cli({"records", "sync", "--demo"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("Sent 1 record to the line's server; 0 wait"), std::string::npos) << ran.out;

    // The line report over the server's records: both reads, from the server.
    const fs::path page = home_ / "line.html";
    ran = Cli({"records", "report", "--server", server_->Connection(), "-o", page.string()});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const std::string html = testing::Slurp(page);
    EXPECT_NE(html.find("<th>Records from</th><td>the line&#39;s server</td>"), std::string::npos) << html.substr(0, 600);
    EXPECT_NE(html.find("<th>Records</th><td class=\"n\">2</td>"), std::string::npos) << html.substr(0, 600);
}

}  // namespace
}  // namespace trelvik
