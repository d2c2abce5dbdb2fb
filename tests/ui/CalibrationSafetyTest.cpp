// What keeps a radio's calibration safe in the window, against the simulated
// radio: every read backed up, a block file loaded back and written, a block
// saved as a file, verify after write, and the session's transcript. The
// window keeps its files in a temporary folder of the test's own.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "storage/BackupStore.h"
#include "storage/Preferences.h"
#include "tests/jobs/WindowFixture.h"
#include "tests/support/StdRegex.h"
#include "ui/DialogTemplate.h"

namespace trelvik::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A file's text with a crc32 line that matches it, as the tool writes one.
std::string Signed(const std::string& body)
{
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x",
                  static_cast<unsigned>(Crc32({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()})));
    return body + "crc32 " + crc + "\n";
}

// A block unlike the radio's in every byte the editors show and in the ones
// they do not.
TuningBlock OtherBlock()
{
    TuningBlock block = SampleBlock();
    for (auto& b : block) b = static_cast<std::uint8_t>(b ^ 0x0F);
    block[3] = 20;   // F1 low power: 1.75 V
    block[24] = 33;  // pot
    return block;
}

std::string BlockFileText(const TuningBlock& block)
{
    return FormatBlockFile({block, "2026-12-17T05:12:33.123+0000", "/dev/ttyUSB0", "2.0"});
}

std::vector<fs::path> FilesIn(const fs::path& dir)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) files.push_back(it->path());
    return files;
}

class CalibrationSafetyTest : public WindowFixture {
protected:
    CalibrationSafetyTest()
    {
        // A folder of this test's own, made new (Windows has no mkdtemp).
        std::random_device random;
        for (int tries = 0; tries < 100 && root.empty(); ++tries) {
            const fs::path candidate = fs::temp_directory_path() / ("trelvik-window-" + std::to_string(random()));
            std::error_code error;
            if (fs::create_directory(candidate, error)) root = candidate;
        }
    }
    ~CalibrationSafetyTest() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void Configure(CQuorbelDlg::Settings& settings) override
    {
        ASSERT_FALSE(root.empty());
        settings.backupDirectory = root / "backups";
        settings.transcriptDirectory = root / "logs";
        settings.preferencesFile = root / "config" / "settings";
        settings.reportDirectory = root / "reports";
        windowSettings = settings;
    }

    // Picks a menu command whose file chooser answers `path`.
    void LoadFile(const fs::path& path)
    {
        view.AnswerFilePaths({path.string()});
        view.Click(ids::MenuLoadBlock);
    }

    std::vector<std::string> FieldTexts()
    {
        std::vector<std::string> texts;
        for (const auto& row : kPowerEditorRows) texts.push_back(view.Text(row.field));
        texts.push_back(view.Text(ids::Pot));
        return texts;
    }

    fs::path root;
    CQuorbelDlg::Settings windowSettings;
};

// ---- backups ----

TEST_F(CalibrationSafetyTest, Read_LeavesOneBackupThatLoadsBackAsTheBlockRead)
{
    ReadRadio();
    const auto files = FilesIn(root / "backups");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".trelvik-block");
    std::error_code error;
    const auto loaded = LoadBlockFile(files[0], error);
    ASSERT_TRUE(loaded.has_value()) << error.message();
    ASSERT_EQ(loaded->error, BlockFileError::None) << DescribeBlockFileError(*loaded);
    EXPECT_EQ(loaded->file.block, SampleBlock());
    EXPECT_EQ(loaded->file.port, radio.PortPath());
    EXPECT_EQ(loaded->file.version, kVersion);

    // A second read is a second file; the first stays as it was.
    const std::string first = ReadText(files[0]);
    ReadRadio();
    EXPECT_EQ(FilesIn(root / "backups").size(), 2u);
    EXPECT_EQ(ReadText(files[0]), first);
}

TEST_F(CalibrationSafetyTest, BackupThatCannotBeSaved_IsSaidAndTheReadStands)
{
    // A file where the backups folder should be.
    WriteText(root / "backups", "in the way");
    view.Click(ids::Start);
    WaitIdle();

    const auto boxes = view.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_THAT(boxes[0].text, StartsWith(text::BackupFailed));
    EXPECT_THAT(boxes[0].text, HasSubstr((root / "backups").string()));
    EXPECT_EQ(boxes[0].icon, MessageIcon::Exclamation);
    // The read is not lost: tuning mode, the radio's values in the fields.
    EXPECT_EQ(view.Text(ids::StatusLine), text::TuningMode);
    EXPECT_EQ(view.Text(ids::Pot), "40");
    EXPECT_TRUE(view.Enabled(ids::Write));
    EXPECT_TRUE(view.Enabled(ids::MenuLoadBlock));
    EXPECT_THAT(ReadText(dlg->TranscriptPath()), HasSubstr("box     Trelvik: The block was read, but its backup"));
}

TEST_F(CalibrationSafetyTest, WriteOverABlockWithoutBackup_AsksFirstAndSendsNothingUnlessTold)
{
    WriteText(root / "backups", "in the way");
    view.Click(ids::Start);
    WaitIdle();
    view.ClearMessageBoxes();
    radio.ClearFrames();

    // Not answered (Enter, or no one there): No, and the radio keeps its block.
    view.Click(ids::Write);
    WaitIdle();
    auto boxes = view.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::NoBackupWriteAnyway);
    EXPECT_EQ(boxes[0].first, text::Yes);
    EXPECT_EQ(boxes[0].second, text::No);
    EXPECT_TRUE(boxes[0].secondByDefault);
    EXPECT_EQ(radio.CountFrames(Command::WriteBlock), 0u);

    // Yes: written.
    view.AnswerChoices({true});
    view.Click(ids::Write);
    WaitIdle();
    EXPECT_EQ(radio.CountFrames(Command::WriteBlock), 1u);
    EXPECT_THAT(ReadText(dlg->TranscriptPath()), HasSubstr("box     Yes"));
}

// ---- the transcript ----

// --trace: the transcript is echoed to standard error, where the log goes too.
class TracedWindow : public CalibrationSafetyTest {
protected:
    void Configure(CQuorbelDlg::Settings& settings) override
    {
        CalibrationSafetyTest::Configure(settings);
        settings.trace = stderr;
        settings.log = nullptr;  // the program's own log: standard error
    }
};

TEST_F(TracedWindow, BoxText_IsPrintedOnceOnStandardError)
{
    WriteText(root / "backups", "in the way");
    ::testing::internal::CaptureStderr();
    view.Click(ids::Start);
    WaitIdle();
    const std::string printed = ::testing::internal::GetCapturedStderr();

    ASSERT_EQ(view.MessageBoxes().size(), 1u);
    const std::string boxLine = "Trelvik: The block was read, but its backup";
    std::size_t count = 0;
    for (auto at = printed.find(boxLine); at != std::string::npos; at = printed.find(boxLine, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << printed;
    // The rest of the trace is there.
    EXPECT_THAT(printed, HasSubstr("sent    Ping 01 72 92 74 ef 04"));
    EXPECT_THAT(printed, HasSubstr("box     " + boxLine));
}

TEST_F(CalibrationSafetyTest, TranscriptOfARead_NamesItsThreeCommandsAndTheirReplies)
{
    ReadRadio();
    ASSERT_FALSE(dlg->TranscriptPath().empty());
    EXPECT_EQ(dlg->TranscriptPath().parent_path(), root / "logs");

    const std::string transcript = ReadText(dlg->TranscriptPath());
    std::vector<std::string> heads;  // the kind and the first word of each job and frame line
    std::istringstream in(transcript);
    for (std::string line; std::getline(in, line);) {
        // Time to the millisecond, then the kind and the text.
        EXPECT_THAT(line, ContainsStdRegex("^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} [a-z]+ +[^ ]"));
        std::istringstream words(line);
        std::string time, kind, first;
        words >> time >> kind >> first;
        if (kind == "job" || kind == "sent" || kind == "recv") heads.push_back(kind + " " + first);
    }
    EXPECT_THAT(heads, ElementsAre("job read:", "sent Ping", "recv ReplyPing", "sent EnterTuningMode", "recv ReplyAck",
                                   "sent ReadBlock", "recv ReplyData", "job read:"));
    EXPECT_THAT(transcript, HasSubstr("job     read: start\n"));
    EXPECT_THAT(transcript, HasSubstr("job     read: completed\n"));
    // Frames in hex: the Ping frame as it went out.
    EXPECT_THAT(transcript, HasSubstr("sent    Ping 01 72 92 74 ef 04"));
    // The backup it left is named there too.
    EXPECT_THAT(transcript, HasSubstr("note    backup " + (root / "backups").string()));
}

// ---- Load block: a restore ----

TEST_F(CalibrationSafetyTest, Restore_LoadsTheFileIntoTheEditorsSendsNothingAndWriteStoresExactlyIt)
{
    EXPECT_FALSE(view.Enabled(ids::MenuLoadBlock)) << "nothing to load into before a read";
    ReadRadio();
    const fs::path file = root / "old.trelvik-block";
    WriteText(file, BlockFileText(OtherBlock()));

    LoadFile(file);
    EXPECT_THAT(view.FileQuestions(), ElementsAre("load " + (root / "backups").string()));
    EXPECT_THAT(view.MessageBoxes(), IsEmpty());
    EXPECT_THAT(radio.CommandNames(), IsEmpty()) << "nothing goes to the radio until WRITE";
    EXPECT_EQ(image.Block(), OtherBlock());
    EXPECT_EQ(view.Text(ids::LowPowerField[0]), "1.75");
    EXPECT_EQ(view.Text(ids::Pot), "33");
    EXPECT_EQ(view.Selected(ids::LowPowerList[0]), OtherBlock()[17] & 0x0F);
    EXPECT_EQ(view.Text(ids::StatusLine), text::BlockLoaded);

    view.Click(ids::Write);
    WaitIdle();
    EXPECT_EQ(view.Text(ids::StatusLine), text::Completed);
    EXPECT_EQ(radio.State().block, OtherBlock());
    EXPECT_THAT(radio.CommandNames(), ElementsAre("WriteBlock", "ExitTuningMode"));
    // Out of tuning mode, there is nothing to load into.
    EXPECT_FALSE(view.Enabled(ids::MenuLoadBlock));
}

// A file the loader refuses: what it holds (nothing made: it is missing),
// and how the loader sees it.
struct BadFile {
    const char* name;
    std::string content;
    BlockFileError error = BlockFileError::None;  // None: the file cannot be read at all
    std::errc readError{};
};
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class LoadRefused : public CalibrationSafetyTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(LoadRefused, SaysWhyAndChangesNothing)
{
    ReadRadio();
    const std::vector<std::string> fieldsBefore = FieldTexts();
    const BadFile& bad = GetParam();
    const fs::path file = root / "bad.trelvik-block";
    std::string why;
    if (bad.error != BlockFileError::None) {
        WriteText(file, bad.content);
        const BlockFileResult parsed = ParseBlockFile(bad.content);
        ASSERT_EQ(parsed.error, bad.error);
        why = DescribeBlockFileError(parsed);
    } else {
        if (bad.readError == std::errc::is_a_directory) fs::create_directory(file);
        why = std::make_error_code(bad.readError).message();
    }

    LoadFile(file);
    const auto boxes = view.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::LoadRefused + file.string() + ": " + why + "." + text::LoadNothingChanged);
    EXPECT_EQ(boxes[0].caption, text::Caption);
    EXPECT_EQ(image.Block(), SampleBlock());
    EXPECT_EQ(FieldTexts(), fieldsBefore);
    EXPECT_EQ(view.Text(ids::StatusLine), text::TuningMode);
    EXPECT_THAT(radio.CommandNames(), IsEmpty());

    // WRITE still stores the block the radio had.
    view.Click(ids::Write);
    WaitIdle();
    EXPECT_EQ(radio.State().block, SampleBlock());
}

std::string WithBlockLine(const std::string& blockLine)
{
    return Signed("trelvik-block 1\ntime 2026-12-17T05:12:33.123+0000\nport /dev/ttyUSB0\nversion 2.0\nblock " +
                  blockLine + "\n");
}

std::string HandEdited()
{
    std::string text = BlockFileText(OtherBlock());
    char& digit = text[text.find("\nblock ") + 8];
    digit = digit == '0' ? '1' : '0';
    return text;
}

std::string LastByteNotHex()
{
    const std::string hex = BlockToHex(SampleBlock());
    return WithBlockLine(hex.substr(0, hex.size() - 2) + "zz");
}

INSTANTIATE_TEST_SUITE_P(
    BadFiles, LoadRefused,
    ::testing::Values(BadFile{"WrongLength", WithBlockLine(BlockToHex(SampleBlock()).substr(3)), BlockFileError::WrongLength},
                      BadFile{"BadChecksum", HandEdited(), BlockFileError::BadChecksum},
                      BadFile{"NotHex", LastByteNotHex(), BlockFileError::BadHexByte},
                      BadFile{"NotABlockFile", "\x7f" "ELF\x02\x01\x01 binary\n", BlockFileError::NotABlockFile},
                      BadFile{"NoChecksumLine", "trelvik-block 1\nblock " + BlockToHex(SampleBlock()) + "\n",
                              BlockFileError::Malformed},
                      BadFile{"TooLarge", std::string(kMaxBlockFileSize + 1, 'x'), BlockFileError::TooLarge},
                      BadFile{"Missing", "", BlockFileError::None, std::errc::no_such_file_or_directory},
                      BadFile{"Folder", "", BlockFileError::None, std::errc::is_a_directory}),
    [](const ::testing::TestParamInfo<BadFile>& param) { return std::string(param.param.name); });

// ---- Save block as ----

TEST_F(CalibrationSafetyTest, SaveBlockAs_OnlyAfterAReadAndTheFileHoldsWhatTheEditorsShow)
{
    const fs::path file = root / "saved.trelvik-block";
    view.AnswerFilePaths({file.string()});
    view.Click(ids::MenuSaveBlockAs);
    EXPECT_THAT(view.FileQuestions(), IsEmpty()) << "nothing read, nothing to save";
    EXPECT_FALSE(dlg->OnSaveBlockAs(file.string()));
    EXPECT_FALSE(fs::exists(file));

    ReadRadio();
    // An edit the radio has only heard live: the file holds it.
    view.FocusOn(ids::BandFrequency[0]);
    view.Spin(ids::LowPowerSpin[0], +1);
    WaitIdle();
    view.Click(ids::MenuSaveBlockAs);
    ASSERT_EQ(view.FileQuestions().size(), 1u);
    EXPECT_THAT(view.FileQuestions()[0], ContainsStdRegex("^save  trelvik-[0-9_-]+\\.trelvik-block$"));

    std::error_code error;
    const auto saved = LoadBlockFile(file, error);
    ASSERT_TRUE(saved.has_value()) << error.message();
    ASSERT_EQ(saved->error, BlockFileError::None);
    TuningBlock expected = SampleBlock();
    expected[3] = static_cast<std::uint8_t>(expected[3] + 1);
    EXPECT_EQ(saved->file.block, expected);
    EXPECT_EQ(saved->file.port, radio.PortPath());

    // A place that cannot be written is said.
    EXPECT_FALSE(dlg->OnSaveBlockAs((root / "no-such-folder" / "x.trelvik-block").string()));
    ASSERT_EQ(view.MessageBoxes().size(), 1u);
    EXPECT_THAT(view.MessageBoxes()[0].text, StartsWith(text::SaveFailed));
}

TEST_F(CalibrationSafetyTest, SaveAndLoad_InAFolderWithANonAsciiName)
{
    // A view hands the logic its paths as UTF-8 text: a folder named
    // "José Пётр" is found under that name on every platform.
    const fs::path folder = root / fs::path(u8"Jos\u00e9 \u041f\u0451\u0442\u0440");
    fs::create_directories(folder);
    const std::string file = Utf8FromPath(root) + "/Jos\xc3\xa9 \xd0\x9f\xd1\x91\xd1\x82\xd1\x80/saved.trelvik-block";
    ReadRadio();
    ASSERT_TRUE(dlg->OnSaveBlockAs(file)) << (view.MessageBoxes().empty() ? "" : view.MessageBoxes()[0].text);
    EXPECT_TRUE(fs::exists(folder / "saved.trelvik-block"));
    EXPECT_TRUE(dlg->OnLoadBlock(file)) << (view.MessageBoxes().empty() ? "" : view.MessageBoxes()[0].text);
    EXPECT_THAT(view.MessageBoxes(), IsEmpty());
    EXPECT_EQ(PathFromUtf8(file), folder / "saved.trelvik-block");
    EXPECT_EQ(PathFromUtf8(Utf8FromPath(folder)), folder);
}

// ---- verify after write ----

TEST_F(CalibrationSafetyTest, VerifyAfterWrite_ARadioStoringSomethingElseIsNamedAndTuningModeKept)
{
    EXPECT_FALSE(view.Checked(ids::MenuVerifyAfterWrite)) << "off by default";
    view.Click(ids::MenuVerifyAfterWrite);
    EXPECT_TRUE(view.Checked(ids::MenuVerifyAfterWrite));
    EXPECT_TRUE(dlg->VerifyAfterWrite());
    ReadRadio();

    sim::Fault storesOther{sim::FaultKind::StoresOther};
    storesOther.storeIndex = 24;
    storesOther.storeXor = 0x03;
    radio.SetFault(Command::WriteBlock, storesOther);
    view.Click(ids::Write);
    WaitIdle();

    const auto boxes = view.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, std::string(text::VerifyMismatch) + "byte 24: wrote 0x28, radio holds 0x2B." +
                                 text::StaysInTuningMode);
    EXPECT_EQ(boxes[0].icon, MessageIcon::Stop);
    // Read back before ExitTuningMode, which does not follow.
    EXPECT_THAT(radio.CommandNames(), ElementsAre("WriteBlock", "ReadBlock"));
    EXPECT_TRUE(radio.State().tuningMode);
    EXPECT_EQ(view.Text(ids::StatusLine), text::TuningMode);
    EXPECT_TRUE(view.Enabled(ids::Write));
    EXPECT_TRUE(view.Enabled(ids::MenuLoadBlock));
    EXPECT_EQ(view.Text(ids::Pot), "40") << "the editors show what was written";

    // Written again to a radio that keeps it: the status line says it matched.
    radio.ClearFaults();
    radio.ClearFrames();
    view.ClearMessageBoxes();
    view.Click(ids::Write);
    WaitIdle();
    EXPECT_THAT(view.MessageBoxes(), IsEmpty());
    EXPECT_THAT(radio.CommandNames(), ElementsAre("WriteBlock", "ReadBlock", "ExitTuningMode"));
    EXPECT_EQ(view.Text(ids::StatusLine), text::CompletedVerified);
    EXPECT_EQ(radio.State().block, SampleBlock());
    EXPECT_THAT(ReadText(dlg->TranscriptPath()), HasSubstr("verify: byte 24: wrote 0x28, radio holds 0x2B"));
}

TEST_F(CalibrationSafetyTest, VerifyAfterWrite_IsRememberedForTheNextWindow)
{
    view.Click(ids::MenuVerifyAfterWrite);
    EXPECT_EQ(LoadPreferences(windowSettings.preferencesFile).verifyAfterWrite, true);

    CloseWindow();
    dlg = OpenHeadlessWindow(ui, view, image, windowSettings);
    EXPECT_TRUE(view.Checked(ids::MenuVerifyAfterWrite));
    EXPECT_TRUE(dlg->VerifyAfterWrite());

    view.Click(ids::MenuVerifyAfterWrite);
    EXPECT_FALSE(view.Checked(ids::MenuVerifyAfterWrite));
    EXPECT_EQ(LoadPreferences(windowSettings.preferencesFile).verifyAfterWrite, false);
}

// ---- the other commands ----

TEST_F(CalibrationSafetyTest, MenuCommands_OpenTheBackupsAndReportsFoldersAndTheTranscriptAndShowTheAboutBox)
{
    view.Click(ids::MenuOpenBackups);
    view.Click(ids::MenuOpenReports);
    view.Click(ids::MenuShowTranscript);
    EXPECT_THAT(view.Opened(), ElementsAre((root / "backups").string(), windowSettings.reportDirectory.string(),
                                           dlg->TranscriptPath().string()));
    EXPECT_TRUE(fs::is_directory(root / "backups")) << "made before the first read, so it can be opened";
    EXPECT_TRUE(fs::is_directory(windowSettings.reportDirectory)) << "made before the first tune";

    view.Click(ids::MenuAbout);
    const auto boxes = view.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, text::AboutCaption);
    EXPECT_THAT(boxes[0].text, StartsWith(std::string("Trelvik ") + kVersion + "\r\nBuild: " + kBuild));
    EXPECT_THAT(boxes[0].text, HasSubstr(radio.InProcessEnd() ? std::string("Radio: the simulated radio")
                                                              : "Radio: on " + radio.PortPath()));
}

}  // namespace
}  // namespace trelvik::testing
