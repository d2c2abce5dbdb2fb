/*
 * Checks where backups, reports and transcripts belong on disk, and how files are written there
 * and read back, using real files. The fixture gives each test an empty directory of its own and
 * points the XDG variables into it, so saved backups land there and not in the user's data. The
 * variables belong to the whole process, so SetUp sets them again before every test, whatever the
 * previous one changed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage/BackupStore.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

class BackupStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep parallel runs apart. Removing the directory
        // first clears what a crashed run with the same id may have left.
        root_ = fs::temp_directory_path() / ("trelvik-store-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::string Slurp(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        // The empty braces are the end-of-stream iterator, so the whole file is read; a file that
        // cannot be opened gives "".
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path root_;
};

TEST_F(BackupStoreTest, Directories_FollowXdgAndIgnoreRelativeValues)
{
    EXPECT_EQ(BackupDirectory(), root_ / "data" / "trelvik" / "backups");
    EXPECT_EQ(ReportDirectory(), root_ / "data" / "trelvik" / "reports");
    EXPECT_EQ(TranscriptDirectory(), root_ / "state" / "trelvik" / "logs");
    ::setenv("XDG_DATA_HOME", "relative/dir", 1);
    ::setenv("HOME", root_.c_str(), 1);
    // A relative XDG_DATA_HOME counts as if it were not set, and the path falls back to
    // .local/share below HOME.
    EXPECT_EQ(BackupDirectory(), root_ / ".local" / "share" / "trelvik" / "backups");
    EXPECT_EQ(ReportDirectory(), root_ / ".local" / "share" / "trelvik" / "reports");
}

TEST_F(BackupStoreTest, SaveBackup_TwiceInOneSecond_KeepsBothAndLeavesNoTemporary)
{
    TuningBlock first{};
    TuningBlock second{};
    // Makes the two blocks differ, so a second save that overwrote the first would show.
    second.fill(0xA5);
    // One time for both saves forces the same stem, whatever the clock does; the second file then
    // gets "-2".
    const auto when = std::chrono::system_clock::now();
    std::error_code error;
    const auto a = SaveBackup(first, "/dev/ttyUSB0", when, error);
    ASSERT_TRUE(a) << error.message();
    const auto b = SaveBackup(second, "/dev/ttyUSB0", when, error);
    ASSERT_TRUE(b) << error.message();

    EXPECT_EQ(a->filename().string(), BackupStem(when) + ".trelvik-block");
    EXPECT_EQ(b->filename().string(), BackupStem(when) + "-2.trelvik-block");
    const BlockFileResult one = ParseBlockFile(Slurp(*a));
    const BlockFileResult two = ParseBlockFile(Slurp(*b));
    ASSERT_EQ(one.error, BlockFileError::None);
    ASSERT_EQ(two.error, BlockFileError::None);
    EXPECT_EQ(one.file.block, first);
    EXPECT_EQ(two.file.block, second);
    EXPECT_EQ(one.file.port, "/dev/ttyUSB0");
    EXPECT_FALSE(one.file.version.empty());

    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(BackupDirectory())) {
        ++files;
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
    }
    EXPECT_EQ(files, 2u);
    struct stat info {};
    ASSERT_EQ(::stat(BackupDirectory().c_str(), &info), 0);
    // The mask keeps only the permission bits: the directory is open to its owner and nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(BackupStoreTest, UnwritableDirectory_ReportsTheError)
{
    const fs::path blocked = root_ / "file-in-the-way";
    // A plain file where a directory is needed fails for every user, even root, whom permission
    // bits would not stop.
    std::ofstream(blocked) << "x";
    std::error_code error;
    EXPECT_FALSE(WriteNewFile(blocked / "backups", "stem", ".trelvik-block", "text", error));
    EXPECT_TRUE(error);
}

TEST_F(BackupStoreTest, ReplaceFile_ReplacesWholeAndReadSmallFileBoundsTheRead)
{
    const fs::path target = root_ / "saved.trelvik-block";
    std::error_code error;
    ASSERT_TRUE(ReplaceFile(target, "old", error)) << error.message();
    ASSERT_TRUE(ReplaceFile(target, "new text", error)) << error.message();
    // "new text" is exactly 8 bytes: a limit of 8 still reads it, while 7 below is refused
    // outright, not cut short.
    auto text = ReadSmallFile(target, 8, error);
    ASSERT_TRUE(text) << error.message();
    EXPECT_EQ(*text, "new text");

    EXPECT_FALSE(ReadSmallFile(target, 7, error));
    EXPECT_EQ(error, std::errc::file_too_large);
    EXPECT_FALSE(ReadSmallFile(root_ / "missing", 100, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(ReadSmallFile(root_, 100, error));
    EXPECT_EQ(error, std::errc::is_a_directory);
}

}  // namespace
}  // namespace trelvik
