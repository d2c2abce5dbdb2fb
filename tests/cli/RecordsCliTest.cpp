// The radio's ledger as trelvik-cli keeps it: the real program in processes
// of its own against simulated radios on pseudo-terminals (and the simulated
// bench for a tune), its data, state and settings in a folder of the test's.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/BlockFile.h"
#include "sim/SimRadio.h"
#include "sim/bench/SimBench.h"
#include "tests/support/CliProcess.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace trelvik {
namespace {

using testing::CliOptions;
using testing::Ran;
using testing::Slurp;

// Gives the block in the form the ledger's JSON uses: two lower-case digits a byte with the
// leading zero kept (10 gives 0a), so 28 bytes make 56 characters. Tests compare this text with
// block_before and block_after.
std::string RecordHex(const std::array<std::uint8_t, 28>& block)
{
    std::string hex;
    char two[3];
    for (const std::uint8_t byte : block) {
        std::snprintf(two, sizeof two, "%02x", unsigned{byte});
        hex += two;
    }
    return hex;
}

// The simulated radio lives in the test's process while the program runs as a child, so tests can
// hold what was recorded against what radio_ really contains. The variables set in SetUp are
// inherited by those children, which keeps ledger and settings inside home_.
class RecordsCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = fs::temp_directory_path() / ("trelvik-records-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / "config" / "trelvik");
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ASSERT_TRUE(radio_.Start());
    }
    void TearDown() override
    {
        radio_.Stop();
        // Owner rights are put back first, since a folder without write permission could not be
        // emptied. A test that recorded nothing may have no such folder; the error then lands in
        // ignored_ instead of being thrown.
        fs::permissions(home_ / "data" / "trelvik", fs::perms::owner_all, fs::perm_options::add,
                        ignored_);
        fs::remove_all(home_);
    }

    static Ran Cli(std::vector<std::string> args, const CliOptions& options = {})
    {
        return testing::RunCli(TRELVIK_CLI_PATH, std::move(args), options);
    }
    std::vector<std::string> On(sim::SimRadio& radio, std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--port", radio.PortPath()});
        return args;
    }
    std::vector<std::string> On(std::vector<std::string> args) { return On(radio_, std::move(args)); }

    fs::path Ledger() const { return home_ / "data" / "trelvik" / "records.sqlite"; }
    // Opening the stream truncates the file, so a call replaces all earlier settings. The
    // temporary is closed at the end of the statement, which puts the text on file before the next
    // program starts.
    void Bench(const std::string& text) { std::ofstream(home_ / "config" / "trelvik" / "bench") << text; }

    // records list --json, newest first.
    static nlohmann::json Records(std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"records", "list", "--json"};
        args.insert(args.end(), more.begin(), more.end());
        const Ran ran = Cli(args);
        EXPECT_EQ(ran.status, 0) << ran.err;
        const auto json = testing::OneJsonObject(ran.out);
        EXPECT_TRUE(json) << ran.out;
        return json ? (*json)["records"] : nlohmann::json::array();
    }

    fs::path BlockFileOf(const std::array<std::uint8_t, 28>& block)
    {
        const fs::path file = home_ / ("block-" + std::to_string(++files_) + ".trelvik-block");
        std::ofstream(file) << FormatBlockFile(BlockFile{block, "2026-12-18T08:00:00.000+0000", "test", "2.0"});
        return file;
    }

    // A record complete and ok, of this kind and serial, whose block after is `after`.
    static void ExpectComplete(const nlohmann::json& r, const std::string& kind, const std::string& serial,
                               const std::array<std::uint8_t, 28>& after)
    {
        EXPECT_EQ(r["kind"], kind);
        EXPECT_EQ(r["serial"], serial);
        EXPECT_EQ(r["outcome"], "ok") << r.dump();
        EXPECT_TRUE(r["ended"].is_string()) << r.dump();
        EXPECT_EQ(r["block_after"], RecordHex(after));
        EXPECT_EQ(r["id"].get<std::string>().size(), 36u);
        for (const char* field : {"started", "station", "operator", "tool_version", "port", "block_before"}) {
            EXPECT_FALSE(r[field].get<std::string>().empty()) << field << " in " << r.dump();
        }
    }

    fs::path home_;
    sim::SimRadio radio_;
    int files_ = 0;
    std::error_code ignored_;
};

// Four operations on one radio, checked as a chain: the block before an operation must be the one
// the previous operation left, from original to changed, back to original, then tuned. The
// expected blocks come from radio_ and the test's own arrays, not from the program's output.
TEST_F(RecordsCli, ReadWriteRestoreAndTuneEachLeaveOneCompleteRecordWithTheRadiosBlocks)
{
    const auto original = radio_.State().block;
    Ran ran = Cli(On({"--serial", "SN-100", "--station", "bench-7", "--operator", "ann", "read"}));
    ASSERT_EQ(ran.status, 0) << ran.err;
    auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    ExpectComplete(records[0], "read", "SN-100", original);
    EXPECT_EQ(records[0]["block_before"], RecordHex(original));
    EXPECT_EQ(records[0]["station"], "bench-7");
    EXPECT_EQ(records[0]["operator"], "ann");
    const fs::path backup = records[0]["backup_file"].get<std::string>();
    EXPECT_TRUE(fs::exists(backup));
    EXPECT_TRUE(backup.filename().string().starts_with("SN-100_")) << backup;
    const std::string readId = records[0]["id"];

    auto changed = original;
    changed[3] = static_cast<std::uint8_t>(changed[3] + 5);  // F1 low power
    changed[24] = static_cast<std::uint8_t>(changed[24] + 2);  // the pot
    changed[26] = changed[24];
    ran = Cli(On({"--serial", "SN-100", "write", BlockFileOf(changed).string(), "--verify"}));
    ASSERT_EQ(ran.status, 0) << ran.err;
    ASSERT_EQ(radio_.State().block, changed);
    records = Records();
    ASSERT_EQ(records.size(), 2u);
    ExpectComplete(records[0], "load-and-write", "SN-100", changed);
    EXPECT_EQ(records[0]["block_before"], RecordHex(original));
    // The diff is given the full id of the read and the first 8 characters of this one, so both
    // forms must be accepted.
    const std::string writeId = records[0]["id"];

    // What the write changed, per band and level, and the pot.
    ran = Cli({"records", "diff", readId, writeId.substr(0, 8)});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("F1 low:"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("pot:     " + std::to_string(original[24]) + " -> " + std::to_string(changed[24])),
              std::string::npos)
        << ran.out;
    EXPECT_EQ(ran.out.find("F2"), std::string::npos) << ran.out;

    ran = Cli(On({"--serial", "SN-100", "records", "restore", readId}));
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(radio_.State().block, original);
    records = Records();
    ASSERT_EQ(records.size(), 3u);
    ExpectComplete(records[0], "restore", "SN-100", original);
    EXPECT_EQ(records[0]["block_before"], RecordHex(changed));
    EXPECT_TRUE(fs::exists(records[0]["backup_file"].get<std::string>()));

    // A tune on the bench that follows the radio.
    simbench::SimBench bench{7, 50ms};
    ASSERT_TRUE(bench.Start());
    // Following the radio ties the simulated signal to its state, so the tune's changes to the
    // block show up in the readings it adjusts by.
    bench.Follow(&radio_);
    std::string meter, counter;
    for (const auto& r : bench.Resources()) {
        if (r.role == "power-meter" && r.resource.starts_with("TCPIP")) meter = r.resource;
        if (r.role == "frequency-counter" && r.resource.starts_with("TCPIP")) counter = r.resource;
    }
    // A date far ahead keeps the meter in calibration whenever the test runs, and is looked for
    // again in the record below.
    Bench("power-meter.calibration-due 2099-12-31\n");
    // F2-low takes the power meter and vctcxo the counter, so the record must list two settings
    // and two instruments.
    ran = Cli(On({"--serial", "SN-100", "autotune", "--power-meter", meter, "--counter", counter, "--loss", "30",
                  "--only", "F2-low,vctcxo"}));
    // The bench lets go of the radio before the ASSERT that could leave the test early.
    bench.Follow(nullptr);
    ASSERT_EQ(ran.status, 0) << ran.err;
    records = Records();
    ASSERT_EQ(records.size(), 4u);
    // What a tune ends on is not fixed beforehand, so the record is held against the block the
    // radio has now.
    ExpectComplete(records[0], "autotune", "SN-100", radio_.State().block);
    EXPECT_EQ(records[0]["block_before"], RecordHex(original));
    EXPECT_NE(records[0]["block_after"], records[0]["block_before"]);
    ran = Cli({"records", "show", records[0]["id"], "--json"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const auto tune = nlohmann::json::parse(ran.out);
    EXPECT_NE(tune["tuning_profile"].get<std::string>().find("{"), std::string::npos);
    ASSERT_EQ(tune["tune"]["settings"].size(), 2u);
    ASSERT_EQ(tune["instruments"].size(), 2u);
    EXPECT_EQ(tune["instruments"][1]["role"], "power-meter");
    EXPECT_EQ(tune["instruments"][1]["resource"], meter);
    EXPECT_EQ(tune["instruments"][1]["calibration_due"], "2099-12-31");
    EXPECT_NE(tune["instruments"][1]["idn"].get<std::string>().find("POWER METER"), std::string::npos);
    EXPECT_TRUE(fs::exists(tune["report_file"].get<std::string>()));

    // Filters, and the other forms.
    EXPECT_EQ(Records({"--kind", "restore"}).size(), 1u);
    EXPECT_EQ(Records({"--serial", "SN-100", "--since", "2000-01-01"}).size(), 4u);
    EXPECT_EQ(Records({"--serial", "SN-999"}).size(), 0u);
    EXPECT_EQ(Records({"--since", "2999-01-01"}).size(), 0u);
    ran = Cli({"records", "export", "--csv", "--kind", "autotune"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_TRUE(ran.out.starts_with("id,serial,kind,")) << ran.out;
    // A row ends in CR LF; a field (the tuning profile) may hold line feeds.
    std::size_t rows = 0;
    // The header and the one autotune record make 2; the search goes on two characters further to
    // pass the pair just counted.
    for (std::size_t at = ran.out.find("\r\n"); at != std::string::npos; at = ran.out.find("\r\n", at + 2)) ++rows;
    EXPECT_EQ(rows, 2u) << ran.out;
    ran = Cli({"records", "check"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "ok\n");
    // Six ways to ask wrongly, all answered with status 2: an unknown kind, a date that is none,
    // no id, one id where diff needs two, export without a format, and an id that matches no
    // record.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"records", "list", "--kind", "erase"},
             {"records", "list", "--since", "last week"},
             {"records", "show"},
             {"records", "diff", readId},
             {"records", "export"},
             {"records", "show", "ffffffff-ffff"}}) {
        ran = Cli(bad);
        EXPECT_EQ(ran.status, 2) << bad[1] << " " << ran.err;
    }
}

TEST_F(RecordsCli, ARestoreOfAnotherRadiosBlockIsRefusedUnlessForced)
{
    const auto first = radio_.State().block;
    ASSERT_EQ(Cli(On({"--serial", "SN-A", "read"})).status, 0);
    const std::string id = Records()[0]["id"];
    // The same simulated radio with three added to one byte plays the second radio; the first
    // one's block lives on in the record just made.
    auto second = first;
    second[10] = static_cast<std::uint8_t>(second[10] + 3);
    radio_.SetBlock(second);
    // The read has already filled the frame list; emptied here, it shows whether the refused
    // restore sent anything at all.
    radio_.ClearFrames();

    Ran ran = Cli(On({"--serial", "SN-B", "records", "restore", id}));
    EXPECT_EQ(ran.status, 18) << ran.err;
    EXPECT_NE(ran.err.find("holds the block of radio SN-A, not of radio SN-B"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("--force"), std::string::npos) << ran.err;
    EXPECT_TRUE(radio_.Frames().empty()) << "something was sent";
    EXPECT_EQ(radio_.State().block, second);
    EXPECT_EQ(Records().size(), 1u);
    // The serial is needed: whose radio the block goes to.
    EXPECT_EQ(Cli(On({"records", "restore", id})).status, 2);

    // Forced, the restore is recorded under SN-B, the radio written to, with the other radio's
    // block as its result and --force kept in the message.
    ran = Cli(On({"--serial", "SN-B", "records", "restore", id, "--force"}));
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(radio_.State().block, first);
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    ExpectComplete(records[0], "restore", "SN-B", first);
    EXPECT_EQ(records[0]["block_before"], RecordHex(second));
    EXPECT_NE(records[0]["message"].get<std::string>().find("--force"), std::string::npos);
}

// A fault of the ledger: a production bench refuses before anything is sent;
// a service bench reads the radio with a loud warning. The file stays as it was.
TEST_F(RecordsCli, ALedgerThatCannotRecordStopsAProductionBenchAndWarnsAServiceOne)
{
    // One way to break the ledger: make gets its path and sets the fault up, while options apply
    // to the program run under test alone.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        CliOptions options{};
        bool rootWrites = false;  // root writes a read-only file: skipped as root
    };
    // Makes a working ledger with one record, so that the fault strikes a file that was in use. A
    // failed ASSERT leaves only this lambda; the loop goes on.
    const auto recordOne = [this](const fs::path&) {
        ASSERT_EQ(Cli(On({"--serial", "SN-0", "read"})).status, 0);
    };
    // The connection that holds the lock. The locked case fills it through the lambda's reference
    // and the loop gives it back, so it is declared outside both.
    sqlite3* holder = nullptr;
    const Case cases[] = {
        {"not SQLite", [](const fs::path& f) { std::ofstream(f) << "serial;kind\n"; }},
        {"damaged",
         [&](const fs::path& f) {
             recordOne(f);
             std::fstream file(f, std::ios::in | std::ios::out | std::ios::binary);
             // SQLite's file header is the first 100 bytes. Junk from there on leaves a file that
             // still calls itself a database but whose first page is garbage. Opening for both in
             // and out keeps the rest of the contents.
             file.seekp(100);
             const std::string junk(4000, '\x5a');
             file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         }},
        {"full disk", recordOne, CliOptions{.fileSizeLimit = 4096}},
        {"locked",
         [&](const fs::path& f) {
             recordOne(f);
             ASSERT_EQ(sqlite3_open(f.c_str(), &holder), SQLITE_OK);
             // BEGIN IMMEDIATE takes the write lock at once, without a change having been made: no
             // other connection can write until the ROLLBACK.
             ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
         }},
        {"read-only",
         [&](const fs::path& f) {
             recordOne(f);
             fs::permissions(f, fs::perms::owner_read, fs::perm_options::replace);
         },
         {}, true},
    };
    for (const Case& c : cases) {
        if (c.rootWrites && ::geteuid() == 0) continue;
        for (const bool production : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (production ? " production" : " service"));
            fs::remove_all(home_ / "data");
            // The mode has to be set before make, because recordOne runs the program too; it gives
            // a serial, so production mode lets it through.
            Bench(production ? "mode production\n" : "mode service\n");
            fs::create_directories(Ledger().parent_path());
            c.make(Ledger());
            const std::string before = Slurp(Ledger());
            // recordOne has read the radio already; without this its frames would count against
            // the run under test.
            radio_.ClearFrames();
            const Ran ran = Cli(On({"--serial", "SN-1", "read"}), c.options);
            // The lock is let go after the run and before the checks, so a failed check cannot
            // carry it into the next round; the other cases leave holder null and skip this.
            if (holder != nullptr) {
                sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
                sqlite3_close(holder);
                holder = nullptr;
            }
            if (production) {
                EXPECT_EQ(ran.status, 17) << ran.err;
                EXPECT_NE(ran.err.find("nothing was sent to the radio"), std::string::npos) << ran.err;
                EXPECT_TRUE(radio_.Frames().empty()) << "the radio was touched";
            } else {
                EXPECT_EQ(ran.status, 0) << ran.err;
                EXPECT_NE(ran.err.find("NOT RECORDED"), std::string::npos) << ran.err;
                EXPECT_EQ(radio_.CountFrames(Command::ReadBlock), 1u);
            }
            // Compared with == inside EXPECT_TRUE so that a failure does not print two binary
            // files.
            EXPECT_TRUE(Slurp(Ledger()) == before) << "the records file was changed";
            fs::permissions(Ledger(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        }
    }
}

TEST_F(RecordsCli, AProductionBenchNeedsTheSerialAndAnUnknownOneIsRecordedOnAServiceBench)
{
    Bench("mode production\n");
    Ran ran = Cli(On({"read"}));
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_NE(ran.err.find("--serial"), std::string::npos) << ran.err;
    // The refusal comes before both the radio and the ledger: no frame, and not even an empty
    // file.
    EXPECT_TRUE(radio_.Frames().empty());
    EXPECT_FALSE(fs::exists(Ledger()));
    // A serial with a control character in it is no serial.
    EXPECT_EQ(Cli(On({"--serial", "SN\x1b[2J", "read"})).status, 2);

    // Writing the file anew drops the production line; a read without a serial now succeeds.
    Bench("");
    ASSERT_EQ(Cli(On({"read"})).status, 0);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["serial"], "unknown");
}

TEST_F(RecordsCli, FourProgramsRecordingAtOnceLoseNoRecord)
{
    // A radio per program keeps them from disturbing each other there, so it is the shared ledger
    // that is put to the test.
    std::vector<std::unique_ptr<sim::SimRadio>> radios;
    for (int i = 0; i < 4; ++i) {
        radios.push_back(std::make_unique<sim::SimRadio>());
        ASSERT_TRUE(radios.back()->Start());
    }
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        // All four are started before the first is waited for, else they would run one after
        // another and never meet at the file.
        std::vector<testing::RunningCli> running;
        for (int i = 0; i < 4; ++i) {
            running.push_back(testing::StartCli(
                TRELVIK_CLI_PATH, On(*radios[static_cast<std::size_t>(i)], {"--serial", "SN-" + std::to_string(i), "read"})));
        }
        for (auto& r : running) {
            const Ran ran = r.Finish();
            EXPECT_EQ(ran.status, 0) << ran.err;
            // The status alone proves little: a service bench exits with 0 even when the ledger
            // fails, so the warning has to be looked for.
            EXPECT_EQ(ran.err.find("NOT RECORDED"), std::string::npos) << ran.err;
        }
    }
    const auto records = Records();
    // Four programs times three rounds make 12 records, three to a serial; the total alone would
    // not show one radio's record filed under another's serial.
    ASSERT_EQ(records.size(), 4u * kRounds);
    for (int i = 0; i < 4; ++i) {
        const auto mine = Records({"--serial", "SN-" + std::to_string(i)});
        ASSERT_EQ(mine.size(), std::size_t{kRounds});
        for (const auto& r : mine) ExpectComplete(r, "read", "SN-" + std::to_string(i), radios[std::size_t(i)]->State().block);
    }
    EXPECT_EQ(Cli({"records", "check"}).out, "ok\n");
}

TEST_F(RecordsCli, AProgramKilledMidWriteLeavesAnOpenRecordOfTheBlockItFoundAndAnIntactFile)
{
    const auto original = radio_.State().block;
    auto changed = original;
    changed[5] = static_cast<std::uint8_t>(changed[5] + 1);
    // The radio takes the write and does not answer, which holds the program in the middle of the
    // operation long enough to be killed there.
    radio_.SetFault(Command::WriteBlock, {.kind = sim::FaultKind::Silent});
    testing::RunningCli running =
        testing::StartCli(TRELVIK_CLI_PATH, On({"--serial", "SN-K", "write", BlockFileOf(changed).string()}));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The frame's arrival at the radio proves that the write was under way. The 20 seconds only
    // stop a broken run from hanging, and the ASSERT after the loop tells the two ends apart.
    while (radio_.CountFrames(Command::WriteBlock) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(radio_.CountFrames(Command::WriteBlock), 0u);
    // SIGKILL cannot be caught, so no closing code of the program runs. What the ledger holds
    // afterwards must have been stored by then, without the help of an orderly exit.
    ASSERT_EQ(::kill(running.Pid(), SIGKILL), 0);
    EXPECT_EQ(running.Finish().signal, SIGKILL);

    const Ran check = Cli({"records", "check"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "ok\n");
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0]["ended"].is_null()) << records[0].dump();
    EXPECT_EQ(records[0]["outcome"], "open");
    EXPECT_EQ(records[0]["kind"], "load-and-write");
    EXPECT_EQ(records[0]["block_before"], RecordHex(original));
    EXPECT_TRUE(fs::exists(records[0]["backup_file"].get<std::string>()));
    const Ran show = Cli({"records", "show", records[0]["id"]});
    EXPECT_NE(show.out.find("open: the operation never completed"), std::string::npos) << show.out;
}

TEST_F(RecordsCli, AnInstrumentPastItsCalibrationDateIsWarnedOfAndStopsAProductionTune)
{
    // The same past date is used twice: production mode turns it into a refusal with 18, and
    // without that line it is a warning and the tune goes on.
    Bench("mode production\npower-meter.calibration-due 2020-01-31\n");
    Ran ran = Cli({"--demo", "--serial", "SN-C", "autotune", "--only", "F1-low"});
    EXPECT_EQ(ran.status, 18) << ran.err;
    EXPECT_NE(ran.err.find("Power meter"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("past its calibration due date, 2020-01-31"), std::string::npos) << ran.err;
    // With --demo the records go to a file of their own; the refusal must not even create it.
    EXPECT_FALSE(fs::exists(home_ / "data" / "trelvik" / "demo-records.sqlite"));

    Bench("power-meter.calibration-due 2020-01-31\n");
    ran = Cli({"--demo", "--serial", "SN-C", "--json", "autotune", "--only", "F1-low"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.err.find("WARNING: The Power meter"), std::string::npos) << ran.err;
    const auto json = nlohmann::json::parse(ran.out);
    ASSERT_TRUE(json.contains("record")) << ran.out;
    // The id comes from the tune's own JSON, and --demo is given again so that show looks in the
    // demo file.
    ran = Cli({"records", "show", "--demo", "--json", json["record"]});
    ASSERT_EQ(ran.status, 0) << ran.err;
    const auto record = nlohmann::json::parse(ran.out);
    ASSERT_EQ(record["instruments"].size(), 1u) << ran.out;  // F1-low needs no counter
    EXPECT_EQ(record["instruments"][0]["role"], "power-meter");
    EXPECT_EQ(record["instruments"][0]["calibration_due"], "2020-01-31");
}

}  // namespace
}  // namespace trelvik
