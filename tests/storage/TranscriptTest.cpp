/*
 * Checks Transcript and PruneTranscripts against real files in a temporary folder, reading back
 * what reached the disk. The cases cover how lines are written and escaped, which old logs are
 * pruned, how a long session moves on to another file, and how a failed write is reported. The
 * fixture gives a test its own folder path and removes whatever is there before and after. A
 * Transcript makes the folder itself when needed, so only tests that plant files beforehand create
 * it or its parent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "storage/Transcript.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

using ::testing::HasSubstr;

class TranscriptTest : public ::testing::Test {
protected:
    // Leaves the folder absent, so a test that opens a Transcript first also covers making the
    // folder.
    void SetUp() override
    {
        // The process id keeps parallel runs apart, and the test name keeps tests within one
        // process apart. Ids are reused, so an earlier run's folder may still have to be cleared.
        dir_ = fs::temp_directory_path() / ("trelvik-logs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Gives an empty string when the file cannot be opened, so a missing log shows up as a failed
    // text comparison.
    static std::string Slurp(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

TEST_F(TranscriptTest, Lines_GoToTheFileAndTheEchoWhole)
{
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    std::string path;
    {
        // The inner scope destroys the transcript before its file and echo are read, so the
        // comparison sees finished output.
        Transcript transcript(dir_, echo);
        ASSERT_FALSE(transcript.Path().empty());
        path = transcript.Path().string();
        const std::uint8_t ping[] = {0x01, 0x72, 0x92, 0x74, 0xEF, 0x04};
        transcript.Frame("sent", "Ping", ping);
        transcript.Line("box", "Trelvik: Read Error #3 \r\n\r\nUnable to read the Device.");
        transcript.Line("bench", "meter: *IDN? \x1b]0;owned\x07PM-20\x1b[2J");
    }
    const std::string text = Slurp(path);
    // The source label is padded to eight columns, so "sent" is followed by four spaces. Frame
    // bytes come out as lowercase two-digit hex.
    EXPECT_NE(text.find(" sent    Ping 01 72 92 74 ef 04\n"), std::string::npos) << text;
    // Each "\r\n" becomes " | ". The message's own space after "#3" stays, which is why two spaces
    // precede the first bar.
    EXPECT_NE(text.find(" box     Trelvik: Read Error #3  |  | Unable to read the Device.\n"), std::string::npos)
        << text;
    // An instrument's words reach the log escaped, never as terminal controls.
    EXPECT_NE(text.find(" bench   meter: *IDN? \\x1b]0;owned\\x07PM-20\\x1b[2J\n"), std::string::npos) << text;
    // Three calls give three line ends: the breaks inside the box message must not split its
    // entry.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

    std::rewind(echo);
    std::string echoed(4096, '\0');
    echoed.resize(std::fread(echoed.data(), 1, echoed.size(), echo));
    std::fclose(echo);
    EXPECT_EQ(echoed, text);
}

// Sixty old logs and the session's own make 61, so with a limit of fifty the 49 newest old ones
// stay, numbers 11 to 59. Number 10 is the newest that must go, which puts the check right at the
// boundary. The text file shows that pruning leaves other extensions alone.
TEST_F(TranscriptTest, NewSession_KeepsTheNewestFiftyIncludingItself)
{
    fs::create_directories(dir_);
    for (int i = 0; i < 60; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "2020-01-01_0000%02d.log", i);
        std::ofstream(dir_ / name) << "old\n";
    }
    std::ofstream(dir_ / "notes.txt") << "not a transcript\n";

    Transcript transcript(dir_, nullptr);
    std::size_t logs = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) logs += entry.path().extension() == ".log";
    EXPECT_EQ(logs, kMaxTranscripts);
    EXPECT_TRUE(fs::exists(transcript.Path()));
    EXPECT_TRUE(fs::exists(dir_ / "2020-01-01_000059.log"));
    EXPECT_FALSE(fs::exists(dir_ / "2020-01-01_000010.log"));
    EXPECT_TRUE(fs::exists(dir_ / "notes.txt"));
}

// Another program's transcript, still being written, is never pruned, how
// old it may look; a lock on it tells. (Two programs: the same claim holds
// between two openings in one process, which the command line's test shows
// across processes.)
TEST_F(TranscriptTest, Prune_LeavesTranscriptsStillBeingWritten)
{
    Transcript live(dir_, nullptr);
    ASSERT_FALSE(live.Path().empty());
    const fs::path livePath = live.Path();
    // A year back makes the live log the oldest file by far, so by age alone it would be the first
    // to go.
    const auto longAgo = fs::last_write_time(livePath) - std::chrono::hours(24 * 365);
    fs::last_write_time(livePath, longAgo);
    for (int i = 0; i < 60; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "2020-01-01_0000%02d.log", i);
        std::ofstream(dir_ / name) << "old\n";
    }

    Transcript next(dir_, nullptr);
    EXPECT_TRUE(fs::exists(livePath));
    // Writing after the prune matters: on POSIX a deleted but open file still accepts writes, yet
    // reading it by path would then find nothing.
    live.Line("note", "still here");
    EXPECT_THAT(Slurp(livePath), HasSubstr("still here"));
    std::size_t logs = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) logs += entry.path().extension() == ".log";
    EXPECT_EQ(logs, kMaxTranscripts + 1) << "the live one is kept beyond the fifty";
}

// Newest by when they last changed, not by name: "-2" sorts before "." and
// "-10" before "-2" as names.
TEST_F(TranscriptTest, Prune_OrdersByTimeThenByTheNamesTimeAndNumber)
{
    // PruneTranscripts is called directly here, with no Transcript open, so no log of a running
    // session adds to the count.
    fs::create_directories(dir_);
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const auto make = [&](const std::string& name, fs::file_time_type when) {
        std::ofstream(dir_ / name) << "x\n";
        fs::last_write_time(dir_ / name, when);
    };
    struct Case {
        const char* what;
        bool sameTime;  // all written in the same instant: the names decide
    };
    for (const Case c : {Case{"by time", false}, Case{"same time", true}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        make("2026-01-01_000000.log", base);
        for (int n = 2; n <= 12; ++n) {
            // Compared as text from the last name backwards, the plain name, "-9" and "-8" would
            // be kept. The right answer, "-10" to "-12", needs the suffix read as a number.
            make("2026-01-01_000000-" + std::to_string(n) + ".log", c.sameTime ? base : base + std::chrono::seconds(n));
        }
        // Named late, changed first.
        if (!c.sameTime) make("2030-01-01_000000.log", base - std::chrono::hours(1));
        PruneTranscripts(dir_, 3);
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(dir_)) kept.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before comparing.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, (std::vector<std::string>{"2026-01-01_000000-10.log", "2026-01-01_000000-11.log",
                                                  "2026-01-01_000000-12.log"}));
    }
}

// A long session fills a file to the bound, then goes on in the next one;
// no line is lost and each file says where it goes on.
TEST_F(TranscriptTest, LongSession_RollsOverAtTheBoundLosingNoLine)
{
    // Small enough to roll over several times. A line takes at least 44 bytes, so forty need 1760
    // or more; at no more than 480 a file, that is at least four files.
    constexpr std::uintmax_t kBound = 400;
    std::vector<fs::path> files;
    {
        Transcript transcript(dir_, nullptr, kBound);
        for (int i = 0; i < 40; ++i) {
            transcript.Line("note", "line " + std::to_string(i) + " of the session, long enough");
            // The path is noted after each line, since a rollover shows only as a changed Path().
            // This gives the files in the order they were filled.
            if (files.empty() || files.back() != transcript.Path()) files.push_back(transcript.Path());
        }
    }
    ASSERT_GE(files.size(), 4u);
    std::vector<std::string> lines;
    for (std::size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(files[f].filename().string());
        const std::string text = Slurp(files[f]);
        // The 80 bytes leave room for the closing "continued in" line, which may go past the
        // bound.
        EXPECT_LE(text.size(), kBound + 80) << "more than the bound and its last line";
        std::istringstream in(text);
        std::vector<std::string> own;
        for (std::string line; std::getline(in, line);) own.push_back(line);
        ASSERT_FALSE(own.empty());
        if (f > 0) {
            EXPECT_THAT(own.front(), HasSubstr("note    continued from " + files[f - 1].filename().string()));
        }
        if (f + 1 < files.size()) {
            EXPECT_THAT(own.back(), HasSubstr("note    continued in " + files[f + 1].filename().string()));
        }
        for (const auto& line : own) {
            // Drops the linking lines and cuts off what precedes the message, leaving the
            // session's own lines joined across files.
            if (line.find("continued") == std::string::npos) lines.push_back(line.substr(line.find("line ")));
        }
    }
    ASSERT_EQ(lines.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)].rfind("line " + std::to_string(i) + " ", 0), 0u);
}

// A full disk (here a file size limit, in a child process of its own) is
// told once, with the file and the system's words, whatever thread wrote.
TEST_F(TranscriptTest, WriteFailure_ToldOnceWithTheReason)
{
    // The child's results come back through this pipe, because a gtest failure recorded in the
    // child would never reach the parent. The size limit applies to regular files, so it does not
    // stop the pipe.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // dir_ was worked out before the fork, so both processes mean the same folder although their
    // ids differ.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 200 bytes fails with EFBIG instead of killing the
        // child.
        const rlimit limit{200, 200};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        Transcript transcript(dir_, nullptr);
        int told = 0;
        std::string words;
        // The line written inside the callback meets the same full file, yet must not cause a
        // second report: told has to stay at 1.
        transcript.OnFailure([&](const std::string& w) {
            ++told;
            words = w;
            transcript.Line("note", "a line from inside the callback");  // no deadlock
        });
        // At 32 bytes or more a line, twenty lines come to at least 640 bytes, well past the
        // limit.
        for (int i = 0; i < 20; ++i) transcript.Line("sent", "Ping 01 72 92 74 ef 04");
        const std::string out = std::to_string(told) + "\n" + words + "\n" + transcript.Failure();
        if (::write(report[1], out.data(), out.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(report[1]);
    std::string out;
    char buffer[1024];
    // Reads until end of file, which comes once the child has exited, as the parent has already
    // closed its own write end.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    std::istringstream lines(out);
    std::string told, words, failure;
    std::getline(lines, told);
    std::getline(lines, words);
    std::getline(lines, failure);
    EXPECT_EQ(told, "1");
    EXPECT_THAT(words, HasSubstr("transcript " + dir_.string()));
    EXPECT_THAT(words, HasSubstr("is incomplete"));
    EXPECT_THAT(words, HasSubstr(std::make_error_code(std::errc::file_too_large).message()));
    EXPECT_EQ(failure, words);
}

// A failure before anyone listens is told when someone does.
TEST_F(TranscriptTest, NoFileCanBeMade_ToldToTheFirstListener)
{
    fs::create_directories(dir_.parent_path());
    // A regular file at the folder's path makes creating the folder fail, whatever rights the user
    // has.
    std::ofstream(dir_) << "a file where the folder should be";
    Transcript transcript(dir_, nullptr);
    EXPECT_TRUE(transcript.Path().empty());
    std::vector<std::string> told;
    transcript.OnFailure([&](const std::string& words) { told.push_back(words); });
    // A line written after the report must not trigger another one, so told still holds one entry.
    transcript.Line("note", "lost");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_THAT(told[0], HasSubstr("No transcript is kept for this session"));
    EXPECT_THAT(told[0], HasSubstr(dir_.string()));
}

// An empty folder path means no file is kept, while the echo still gets its lines. The stream's
// position shows that something was written, without reading it back.
TEST_F(TranscriptTest, NoDirectory_StillEchoes)
{
    std::FILE* echo = std::tmpfile();
    Transcript transcript({}, echo);
    EXPECT_TRUE(transcript.Path().empty());
    transcript.Line("note", "hello");
    EXPECT_GT(std::ftell(echo), 0);
    std::fclose(echo);
}

}  // namespace
}  // namespace trelvik
