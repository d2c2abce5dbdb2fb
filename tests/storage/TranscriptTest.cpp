#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "storage/Transcript.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

class TranscriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("trelvik-logs-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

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
        Transcript transcript(dir_, echo);
        ASSERT_FALSE(transcript.Path().empty());
        path = transcript.Path().string();
        const std::uint8_t ping[] = {0x01, 0x72, 0x92, 0x74, 0xEF, 0x04};
        transcript.Frame("sent", "Ping", ping);
        transcript.Line("box", "Trelvik: Read Error #3 \r\n\r\nUnable to read the Device.");
    }
    const std::string text = Slurp(path);
    EXPECT_NE(text.find(" sent    Ping 01 72 92 74 ef 04\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" box     Trelvik: Read Error #3  |  | Unable to read the Device.\n"), std::string::npos)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);

    std::rewind(echo);
    std::string echoed(4096, '\0');
    echoed.resize(std::fread(echoed.data(), 1, echoed.size(), echo));
    std::fclose(echo);
    EXPECT_EQ(echoed, text);
}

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
