// The window's side of the radio's ledger, headless against the simulated
// radio: the serial asked for at the READ of a radio not seen yet (required
// on a production bench, "unknown" allowed on a service bench), a record
// per READ and restore, and File > History: the list, the comparisons and
// the restore, guarded when the block is another radio's.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "records/BlockText.h"
#include "tests/jobs/WindowFixture.h"
#include "ui/HistoryDialog.h"

namespace trelvik::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A block that differs from SampleBlock only in bytes 3 to 7, 24 and 26. For low = 20, bytes 3 to
// 7 become 23 to 27 and the other two 20, so a comparison with the sample finds both power and pot
// changes.
std::array<std::uint8_t, 28> OtherBlock(std::uint8_t low)
{
    std::array<std::uint8_t, 28> block = SampleBlock();
    for (std::size_t i = 3; i <= 7; ++i) block[i] = static_cast<std::uint8_t>(low + i);
    block[24] = static_cast<std::uint8_t>(low);  // the pot and its copy
    block[26] = static_cast<std::uint8_t>(low);
    return block;
}

// Each test has a temporary directory of its own for backups, ledger and bench file. The window
// gets the paths through Configure, and Records reads the same ledger file from outside the
// window.
class RecordsWindowTest : public WindowFixture {
protected:
    RecordsWindowTest()
    {
        // mkdtemp writes the final name over the X's, so it needs a writable string. On failure
        // root stays empty, which Configure reports.
        std::string pattern = (fs::temp_directory_path() / "trelvik-rw-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
    }
    ~RecordsWindowTest() override
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }

    void Configure(CQuorbelDlg::Settings& settings) override
    {
        // With an empty root the paths below would be relative, and the test would write into the
        // working directory.
        ASSERT_FALSE(root.empty());
        settings.backupDirectory = root / "backups";
        settings.ledgerFile = root / "records.sqlite";
        settings.benchFile = root / "bench";
        // The temporary stream closes at the end of the statement, so the line is in the file
        // before Configure returns.
        if (production) std::ofstream(root / "bench") << "mode production\n";
    }

    // Opens the ledger for reading on each call. An empty serial means no filter. A ledger that
    // cannot be opened also gives an empty list, so an empty result does not tell a missing file
    // from one without records.
    std::vector<records::Record> Records(const std::string& serial = {})
    {
        records::LedgerOpen open = records::OpenLedger(root / "records.sqlite", records::LedgerAccess::Read);
        if (!open.ledger) return {};
        records::RecordFilter filter;
        if (!serial.empty()) filter.serial = serial;
        std::string error;
        return open.ledger->List(filter, error);
    }

    // Runs File > History; `act` gets its logic on the window's thread.
    void History(const std::function<void(HistoryDialog&)>& act)
    {
        // The expectations inside `act` count only if the dialog came up; without this flag a
        // History that never opened would pass unnoticed.
        bool ran = false;
        ui.Invoke([&] {
            view.historyDialog = [&](HistoryDialog& dialog) {
                ran = true;
                act(dialog);
            };
        });
        view.Click(ids::MenuHistory);
        WaitIdle();
        // The hook holds references to `ran` and `act`, which end with this call, so it must be
        // cleared before returning.
        ui.Invoke([&] { view.historyDialog = nullptr; });
        EXPECT_TRUE(ran) << ::testing::PrintToString(view.MessageBoxes());
    }

    // Read by Configure, so it has to be set in a constructor; a test's body would be too late.
    bool production = false;
    fs::path root;
};

class ProductionRecordsWindowTest : public RecordsWindowTest {
protected:
    ProductionRecordsWindowTest() { production = true; }
};

// The first Start has its prompt cancelled; the second gets an empty serial, then a usable one.
TEST_F(ProductionRecordsWindowTest, TheSerialIsRequired_CancelReadsNothingAndAnEmptyOneIsAskedAgain)
{
    view.AnswerSerials({std::nullopt});
    view.Click(ids::Start);
    WaitIdle();
    EXPECT_TRUE(radio.Frames().empty()) << "a cancelled serial prompt read the radio";
    EXPECT_TRUE(Records().empty());

    view.AnswerSerials({"", "  SN-7\r\n"});  // a scanner's label, with its Enter
    view.Click(ids::Start);
    WaitIdle();
    EXPECT_EQ(view.Text(ids::StatusLine), text::TuningMode);
    // One question from the cancelled Start and two from the second, as the empty answer is asked
    // again.
    EXPECT_EQ(view.SerialQuestions().size(), 3u);
    EXPECT_EQ(view.SerialQuestions().back(), text::SerialAskRequired);
    // The one box belongs to the empty answer; cancelling raises none.
    ExpectOnlyBox(text::SerialNeeded, text::SerialCaption, MessageIcon::Exclamation);
    const auto all = Records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].serial, "SN-7");
    EXPECT_EQ(all[0].outcome, "ok");
    EXPECT_EQ(all[0].blockAfter, records::RecordHex(SampleBlock()));
    EXPECT_THAT(all[0].backupFile, HasSubstr("SN-7_"));
    // The caption names the radio and its block's fingerprint.
    EXPECT_THAT(view.Caption(), HasSubstr("SN-7"));
    EXPECT_THAT(view.Caption(), HasSubstr(records::BlockFingerprint(SampleBlock())));
}

TEST_F(ProductionRecordsWindowTest, ALedgerThatCannotRecordRefusesTheReadBeforeTheRadioIsTouched)
{
    // Written in the test's body, when the window is already set up, so the READ itself has to
    // find the ledger unusable.
    std::ofstream(root / "records.sqlite", std::ios::trunc) << "not a database, and kept as it is";
    view.AnswerSerials({"SN-7"});
    view.Click(ids::Start);
    WaitIdle();
    EXPECT_TRUE(radio.Frames().empty());
    const auto boxes = view.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0].text, HasSubstr("not SQLite"));
    EXPECT_THAT(boxes[0].text, HasSubstr("nothing was sent to the radio"));
    // The refused READ must leave the foreign file alone, neither replacing it nor making a new
    // ledger in its place.
    std::ifstream in(root / "records.sqlite");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a database, and kept as it is");
}

// Only one answer is given for two READs. The changed block in between does not make it a new
// radio, so the second READ asks nothing and is recorded under the same "unknown".
TEST_F(RecordsWindowTest, AServiceBenchRecordsAnEmptySerialAsUnknownAndAsksOncePerRadio)
{
    view.AnswerSerials({""});
    ReadRadio();
    radio.SetBlock(OtherBlock(20));
    ReadRadio();
    EXPECT_EQ(view.SerialQuestions(), std::vector<std::string>{text::SerialAskOptional});
    const auto all = Records();
    ASSERT_EQ(all.size(), 2u);
    for (const auto& r : all) {
        EXPECT_EQ(r.serial, "unknown");
        EXPECT_EQ(r.kind, records::RecordKind::Read);
        EXPECT_EQ(r.outcome, "ok");
    }
    EXPECT_EQ(all[0].blockAfter, records::RecordHex(OtherBlock(20)));  // newest first
    EXPECT_EQ(all[1].blockAfter, records::RecordHex(SampleBlock()));
}

// The sample block is read first and `older` second, so in the dialog row 0 is `older` and row 1
// the sample. Restoring row 1 puts the sample back into a radio that holds `older`.
TEST_F(RecordsWindowTest, HistoryListsNewestFirstComparesAndRestoresThroughTheVerifiedWrite)
{
    view.AnswerSerials({"SN-1"});
    ReadRadio();
    const auto older = OtherBlock(20);
    radio.SetBlock(older);
    ReadRadio();  // the fields hold `older` now, the radio too

    // Filled inside the callback and checked after it, once the dialog is done.
    std::string compared;
    std::string withFields;
    std::string sameAsFields;
    History([&](HistoryDialog& history) {
        ASSERT_EQ(history.Count(), 2u);
        EXPECT_EQ(history.At(0).blockAfter, records::RecordHex(older));
        EXPECT_THAT(history.Rows()[0], HasSubstr("read"));
        EXPECT_THAT(history.Show(1), HasSubstr(records::RecordHex(SampleBlock())));
        compared = history.Compare(1, 0);
        withFields = history.CompareWithFields(1);
        // Row 0 is the last READ, the one the fields were filled from, so there is nothing to
        // differ.
        sameAsFields = history.CompareWithFields(0);
        // The record first read goes back into the radio.
        EXPECT_TRUE(history.Restore(1));
    });
    // The comparisons are the command line's (records diff).
    EXPECT_THAT(compared, HasSubstr("F1 low:"));
    EXPECT_THAT(compared, HasSubstr("pot:"));
    EXPECT_THAT(withFields, HasSubstr("F1 low:"));
    EXPECT_THAT(sameAsFields, HasSubstr("The blocks are the same."));
    EXPECT_EQ(radio.State().block, SampleBlock());
    EXPECT_TRUE(view.MessageBoxes().empty()) << ::testing::PrintToString(view.MessageBoxes());

    const auto all = Records("SN-1");
    // The restore is now the newest: all[0] is the restore, all[1] the READ of `older`, all[2] the
    // first READ, whose id the restore's message must name.
    ASSERT_EQ(all.size(), 3u);
    const records::Record& restore = all[0];
    EXPECT_EQ(restore.kind, records::RecordKind::Restore);
    EXPECT_EQ(restore.outcome, "ok");
    EXPECT_EQ(restore.blockBefore, records::RecordHex(older));
    EXPECT_EQ(restore.blockAfter, records::RecordHex(SampleBlock()));
    EXPECT_THAT(restore.message, HasSubstr(all[2].id));
    EXPECT_THAT(restore.message, HasSubstr("read it back"));
    EXPECT_EQ(restore.backupFile, all[1].backupFile);  // the backup of the block it replaced
}

TEST_F(RecordsWindowTest, AnotherRadiosBlockIsRestoredOnlyWhenTheUserConfirmsNamingWhoseItIs)
{
    // A block recorded for another radio.
    const auto theirs = OtherBlock(40);
    {
        // The inner scope closes this ledger before the window's READ records into the same file.
        records::LedgerOpen open = records::OpenLedger(root / "records.sqlite");
        ASSERT_TRUE(open.ledger) << open.error;
        records::Record r;
        r.serial = "SN-OTHER";
        r.kind = records::RecordKind::Read;
        r.blockBefore = r.blockAfter = records::RecordHex(theirs);
        r.ended = records::UtcNow();
        r.outcome = "ok";
        std::string error;
        ASSERT_TRUE(open.ledger->Begin(r, error)) << error;
    }
    view.AnswerSerials({"SN-1"});
    ReadRadio();

    // Refused comes first: the radio must still hold the sample block then, which could not be
    // seen once a confirmed pass had written the other block.
    for (const bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "confirmed" : "refused");
        // Both passes share one window; without this the second would count the first one's box
        // too.
        view.ClearMessageBoxes();
        view.AnswerChoices({confirm});
        History([&](HistoryDialog& history) {
            EXPECT_EQ(history.Count(), 1u);  // the connected radio's own
            ASSERT_TRUE(history.List("SN-OTHER"));
            ASSERT_EQ(history.Count(), 1u);
            EXPECT_EQ(history.Restore(0), confirm);
            if (!confirm) {
                EXPECT_THAT(history.Refusal(), HasSubstr("SN-OTHER"));
            }
        });
        const auto boxes = view.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_THAT(boxes[0].text, HasSubstr("SN-OTHER's"));
        EXPECT_THAT(boxes[0].text, HasSubstr("SN-1"));
        EXPECT_TRUE(boxes[0].secondByDefault);
        EXPECT_EQ(radio.State().block, confirm ? theirs : SampleBlock());
        const auto mine = Records("SN-1");
        // The restore is filed under SN-1, the radio that was written, not under the block's
        // owner, who is named only in the message. A refusal adds no record, so the count stays at
        // the one READ.
        ASSERT_EQ(mine.size(), confirm ? 2u : 1u);
        if (confirm) {
            EXPECT_EQ(mine[0].kind, records::RecordKind::Restore);
            EXPECT_EQ(mine[0].blockAfter, records::RecordHex(theirs));
            EXPECT_THAT(mine[0].message, HasSubstr("SN-OTHER"));
        }
    }
}

// A window that keeps no ledger asks no serial, and its History says so.
class UnrecordedWindowTest : public WindowFixture {};

TEST_F(UnrecordedWindowTest, NoSerialIsAskedAndHistorySaysThereIsNone)
{
    ReadRadio();
    EXPECT_TRUE(view.SerialQuestions().empty());
    view.Click(ids::MenuHistory);
    ui.Invoke([] {});
    ExpectOnlyBox(text::HistoryNoneKept, text::HistoryCaption, MessageIcon::Information);
}

}  // namespace
}  // namespace trelvik::testing
