// The ledger over real files: records written, found and listed; an older
// schema brought forward; every file it must not use refused and left
// byte for byte as it was.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "records/Ledger.h"

namespace fs = std::filesystem;

namespace trelvik::records {
namespace {

// Binary mode keeps each byte as stored, which the before-and-after comparisons rely on. A file
// that can't be opened yields an empty string instead of a failure.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Spit(const fs::path& path, const std::string& bytes)
{
    // Replaces any earlier content. The temporary stream is destroyed at the end of the statement,
    // so the bytes are written out and the file closed before the caller goes on.
    std::ofstream(path, std::ios::binary) << bytes;
}

// SQL run on the file as another program would.
void Sql(const fs::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message belongs to SQLite, so it is copied before being freed; freeing null does
    // nothing. The result is asserted last, after the close, so a failing statement leaves no
    // connection open. A failed assertion returns from this helper, not from the test that called
    // it.
    const std::string words = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << words;
}

// Gives each test a directory of its own, named after the process and the test, so that parallel
// runs don't meet. The ledger file is named but not created: a test either lets OpenLedger create
// it or puts a prepared file there first.
class LedgerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("trelvik-ledger-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that broke off may have left a directory under the same process number; its ledger
        // would add records to the counts.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "records.sqlite";
    }
    void TearDown() override
    {
        // Removing files needs write permission on the directory, so the owner's rights are added
        // back before the removal.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }

    // Leaves the id empty, for Begin to fill in. Some tests pass an empty start time, which Begin
    // accepts too.
    static Record Make(const std::string& serial, RecordKind kind, const std::string& started)
    {
        Record r;
        r.serial = serial;
        r.kind = kind;
        r.started = started;
        r.station = "bench-1";
        r.operatorName = "ann";
        r.toolVersion = "2.0";
        return r;
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(LedgerTest, RecordsAreBegunOpenCompletedAndListedNewestFirstByFilter)
{
    LedgerOpen open = OpenLedger(file_);
    ASSERT_TRUE(open.ledger) << open.error;
    Ledger& ledger = *open.ledger;
    std::string error;
    Record first = Make("SN-1", RecordKind::Read, "2026-01-05T10:00:00.000Z");
    Record second = Make("SN-2", RecordKind::Autotune, "2026-02-05T10:00:00.000Z");
    Record third = Make("SN-1", RecordKind::LoadAndWrite, "2026-03-05T10:00:00.000Z");
    // Pointers, because Begin writes the new id into the record it is given; a list of records
    // would hold copies and leave these three without ids.
    for (Record* r : {&first, &second, &third}) ASSERT_TRUE(ledger.Begin(*r, error)) << error;
    EXPECT_EQ(std::set<std::string>({first.id, second.id, third.id}).size(), 3u);
    EXPECT_EQ(first.id.size(), 36u);
    // An id is 8-4-4-4-12 hex digits with hyphens, 36 characters, so index 14 (8 + 1 + 4 + 1) is
    // the first digit of the third group, where the version stands.
    EXPECT_EQ(first.id[14], '4');  // version 4

    // A tune completed later: its instruments and its end, a newer revision.
    second.instruments = {{"power-meter", "TCPIP::10.0.0.2::5025::SOCKET", "ACME,PM,1,2", "2027-01-31"}};
    second.blockAfter = std::string(56, 'a');
    second.tuneDetail = "{\"settings\":[]}";
    second.ended = "2026-02-05T10:05:00.000Z";
    second.outcome = "ok";
    ASSERT_TRUE(ledger.Update(second, error)) << error;
    // Update writes the new revision back into the caller's record as well as storing the change.
    EXPECT_EQ(second.revision, 2);

    std::vector<Record> all = ledger.List({}, error);
    ASSERT_EQ(all.size(), 3u) << error;
    EXPECT_EQ(all[0].id, third.id);
    EXPECT_EQ(all[2].id, first.id);
    // The third record was begun and never updated, so it has no end and still reads "open",
    // though the test set no outcome.
    EXPECT_TRUE(all[0].Open());
    EXPECT_EQ(all[0].outcome, "open");
    EXPECT_EQ(all[1].instruments, second.instruments);

    // Members left out of a filter don't restrict, and those given must all hold: SN-1 since
    // February leaves out the January record. A bare day includes that day, as "2026-02-05" sorts
    // before "2026-02-05T10:00:00.000Z". The ids are compared in order, so newest first is checked
    // here too.
    const struct {
        RecordFilter filter;
        std::vector<std::string> ids;
    } cases[] = {
        {{.serial = "SN-1"}, {third.id, first.id}},
        {{.kind = RecordKind::Autotune}, {second.id}},
        {{.since = "2026-02-05"}, {third.id, second.id}},
        {{.serial = "SN-1", .since = "2026-02"}, {third.id}},
        {{.serial = "nobody"}, {}},
        {{.limit = 1}, {third.id}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        for (const Record& r : ledger.List(c.filter, error)) ids.push_back(r.id);
        EXPECT_EQ(ids, c.ids);
    }

    const auto found = ledger.Find(second.id.substr(0, 8), error);
    ASSERT_TRUE(found) << error;
    EXPECT_EQ(found->blockAfter, second.blockAfter);
    EXPECT_EQ(found->tuneDetail, second.tuneDetail);
    EXPECT_EQ(found->ended, second.ended);
    // Find returns nothing both for a prefix that is too short and for one that matches no record,
    // so the error text is what tells the two apart.
    EXPECT_FALSE(ledger.Find("0123", error));
    EXPECT_NE(error.find("at least 8"), std::string::npos);
    EXPECT_FALSE(ledger.Find("ffffffff-0000", error));
    EXPECT_NE(error.find("No record"), std::string::npos);
    EXPECT_EQ(ledger.Check(error), std::vector<std::string>{"ok"});
}

TEST_F(LedgerTest, AnAmbiguousIdPrefixFindsNothing)
{
    LedgerOpen open = OpenLedger(file_);
    ASSERT_TRUE(open.ledger);
    std::string error;
    Record a = Make("A", RecordKind::Read, "2026-01-01T00:00:00.000Z");
    // An id set beforehand is kept by Begin. That is how two records come to share their first 8
    // characters, which generated ids would hardly do.
    a.id = "12345678-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    Record b = Make("B", RecordKind::Read, "2026-01-01T00:00:00.000Z");
    b.id = "12345678-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
    ASSERT_TRUE(open.ledger->Begin(a, error));
    ASSERT_TRUE(open.ledger->Begin(b, error));
    EXPECT_FALSE(open.ledger->Find("12345678", error));
    EXPECT_NE(error.find("More than one"), std::string::npos);
    // One character past the hyphen settles it; the hyphen counts as part of the prefix.
    EXPECT_EQ(open.ledger->Find("12345678-b", error)->serial, "B");
}

TEST_F(LedgerTest, ADatabaseOfTheFirstSchemaIsBroughtForwardWithItsRecords)
{
    // The first schema as an older program left it, with one record.
    Sql(file_, "PRAGMA journal_mode=WAL;"
               "CREATE TABLE records (id TEXT PRIMARY KEY NOT NULL, serial TEXT NOT NULL, kind TEXT NOT NULL,"
               " started TEXT NOT NULL, ended TEXT, outcome TEXT NOT NULL, message TEXT NOT NULL DEFAULT '',"
               " exit_status INTEGER NOT NULL DEFAULT -1, station TEXT NOT NULL, operator TEXT NOT NULL,"
               " tool_version TEXT NOT NULL, port TEXT NOT NULL DEFAULT '', block_before TEXT NOT NULL DEFAULT '',"
               " block_after TEXT NOT NULL DEFAULT '', backup_file TEXT NOT NULL DEFAULT '',"
               " report_file TEXT NOT NULL DEFAULT '', tuning_profile TEXT NOT NULL DEFAULT '',"
               " tune_detail TEXT NOT NULL DEFAULT '');"
               "CREATE INDEX records_by_started ON records(started);"
               "CREATE INDEX records_by_serial ON records(serial, started);"
               "CREATE TABLE record_instruments (record_id TEXT NOT NULL REFERENCES records(id), role TEXT NOT NULL,"
               " resource TEXT NOT NULL, idn TEXT NOT NULL DEFAULT '', calibration_due TEXT NOT NULL DEFAULT '',"
               " PRIMARY KEY (record_id, role));"
               "INSERT INTO records (id, serial, kind, started, ended, outcome, station, operator, tool_version,"
               " block_after) VALUES ('0b9a1c52-0000-4000-8000-000000000001', 'OLD-1', 'read',"
               " '2025-06-01T09:00:00.000Z', '2025-06-01T09:00:01.000Z', 'ok', 'bench', 'bo', '1.9', 'ab');"
               "PRAGMA user_version = 1;");
    LedgerOpen open = OpenLedger(file_);
    ASSERT_TRUE(open.ledger) << open.error;
    std::string error;
    const auto old = open.ledger->Find("0b9a1c52", error);
    ASSERT_TRUE(old) << error;
    EXPECT_EQ(old->serial, "OLD-1");
    // The old table has no revision column, so this 1 comes from bringing the schema forward.
    EXPECT_EQ(old->revision, 1);
    Record added = Make("NEW-1", RecordKind::Read, "");
    ASSERT_TRUE(open.ledger->Begin(added, error)) << error;
    // One record from the old file and one just added: the converted tables keep what they had and
    // accept new records.
    EXPECT_EQ(open.ledger->List({}, error).size(), 2u);
    // Lets go of the first ledger, so that the second open starts from the file alone.
    open.ledger.reset();
    // Opened again: already current, nothing to do.
    EXPECT_TRUE(OpenLedger(file_).ledger);
}

TEST_F(LedgerTest, FilesItMustNotUseAreRefusedAndLeftAsTheyWere)
{
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        LedgerFault fault;
        const char* words;
    } cases[] = {
        {"text", [](const fs::path& f) { Spit(f, "serial,kind\nSN-1,read\n"); }, LedgerFault::NotSqlite, "not SQLite"},
        {"short", [](const fs::path& f) { Spit(f, "SQLite"); }, LedgerFault::NotSqlite, "not SQLite"},
        {"newer",
         [](const fs::path& f) {
             // The returned ledger is a temporary and is gone at the end of this statement, before
             // Sql opens the same file.
             ASSERT_TRUE(OpenLedger(f).ledger);
             // The 7 has to stay above the schema version the ledger knows. Once the schema
             // reaches it, this row no longer describes a newer file and needs a higher number.
             Sql(f, "PRAGMA user_version = 7");
         },
         LedgerFault::NewerSchema, "newer than this Trelvik knows"},
        {"another program's",
         [](const fs::path& f) { Sql(f, "CREATE TABLE invoices (n INTEGER); INSERT INTO invoices VALUES (1);"); },
         LedgerFault::NotSqlite, "another program"},
        {"damaged",
         [](const fs::path& f) {
             {
                 LedgerOpen open = OpenLedger(f);
                 ASSERT_TRUE(open.ledger);
                 std::string error;
                 // 50 records with 500 characters each are at least 25,000 bytes, well past the
                 // 8192 asserted below, so whole pages lie behind the first. The enclosing block
                 // ends the ledger before the file is read back.
                 for (int i = 0; i < 50; ++i) {
                     Record r = Make("SN-" + std::to_string(i), RecordKind::Read, "");
                     r.tuningProfile = std::string(500, 'p');
                     ASSERT_TRUE(open.ledger->Begin(r, error)) << error;
                 }
             }
             // Every page after the first overwritten: the header is SQLite's,
             // the schema and the records are gone.
             std::string bytes = Slurp(f);
             ASSERT_GT(bytes.size(), 8192u);
             for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
             // SQLite's file header takes the first 100 bytes. Keeping it makes the file still
             // pass as SQLite, so the expected fault is Corrupt and not NotSqlite.
             for (std::size_t i = 100; i < 4096; ++i) bytes[i] = static_cast<char>(0x5A);
             Spit(f, bytes);
         },
         LedgerFault::Corrupt, "damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file_);
        c.make(file_);
        // Taken after make has finished, so it holds the prepared file and later differences come
        // from OpenLedger.
        const std::string before = Slurp(file_);
        const LedgerOpen open = OpenLedger(file_);
        EXPECT_FALSE(open.ledger);
        EXPECT_EQ(open.fault, c.fault) << open.error;
        EXPECT_NE(open.error.find(c.words), std::string::npos) << open.error;
        EXPECT_TRUE(Slurp(file_) == before) << "the file was changed";
        // Opening just to read must refuse the same files, and the second comparison shows that
        // this attempt wrote nothing either.
        EXPECT_FALSE(OpenLedger(file_, LedgerAccess::Read).ledger);
        EXPECT_TRUE(Slurp(file_) == before) << "the file was changed";
    }
}

TEST_F(LedgerTest, AReadOnlyFileIsRefusedForRecordingButStillRead)
{
    // Permission bits don't stop root, so the open for recording would succeed and the expected
    // refusal never come.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes a read-only file";
    {
        LedgerOpen open = OpenLedger(file_);
        ASSERT_TRUE(open.ledger);
        std::string error;
        Record r = Make("SN-1", RecordKind::Read, "");
        ASSERT_TRUE(open.ledger->Begin(r, error));
    }
    // Replace, not remove: the owner's read bit is all that is left, whatever the file was created
    // with.
    fs::permissions(file_, fs::perms::owner_read, fs::perm_options::replace);
    const LedgerOpen open = OpenLedger(file_);
    EXPECT_FALSE(open.ledger);
    EXPECT_EQ(open.fault, LedgerFault::ReadOnly);
    EXPECT_NE(open.error.find("read-only"), std::string::npos) << open.error;
    // The same file and the same permissions; the access asked for makes the difference between
    // refusal and use.
    LedgerOpen reader = OpenLedger(file_, LedgerAccess::Read);
    ASSERT_TRUE(reader.ledger) << reader.error;
    std::string error;
    EXPECT_EQ(reader.ledger->List({}, error).size(), 1u) << error;
}

TEST(LedgerText, SinceDatesAndKinds)
{
    EXPECT_EQ(ParseSince("2026-03-01"), "2026-03-01");
    EXPECT_EQ(ParseSince("2026-03-01T08:00"), "2026-03-01T08:00");
    // A space between date and time is accepted and comes back as T, the form in which start times
    // are written, so the two compare as text.
    EXPECT_EQ(ParseSince("2026-03-01 08:00:30"), "2026-03-01T08:00:30");
    // Among these are a month 13, a month of one digit, an hour 25 and an hour without minutes.
    // Empty text is refused too and does not mean "no limit".
    for (const char* bad : {"", "yesterday", "2026-13-01", "2026-3-1", "2026-03-01T25:00", "2026-03-01T08", "'; DROP"}) {
        EXPECT_FALSE(ParseSince(bad)) << bad;
    }
    // Each name must lead back to its own kind. The list is written by hand, so a new kind has to
    // be added here to be covered.
    for (RecordKind kind : {RecordKind::Read, RecordKind::Write, RecordKind::LoadAndWrite, RecordKind::Restore,
                            RecordKind::Autotune}) {
        EXPECT_EQ(ParseKind(KindName(kind)), kind);
    }
    EXPECT_FALSE(ParseKind("erase"));
    const std::string now = UtcNow();
    // 10 characters of date, the T, 12 of time with milliseconds and the Z, as in
    // 2026-01-05T10:00:00.000Z.
    EXPECT_EQ(now.size(), 24u);
    EXPECT_EQ(now.back(), 'Z');
}

}  // namespace
}  // namespace trelvik::records
