#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "storage/BenchDescription.h"

namespace fs = std::filesystem;

namespace trelvik {
namespace {

class BenchDescriptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Of this run's own: another user's run may have left one behind.
        root_ = fs::temp_directory_path() /
                ("trelvik-bench-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                 std::to_string(std::random_device{}()));
        fs::remove_all(root_);
        file_ = root_ / "config" / "bench";
    }
    void TearDown() override { fs::remove_all(root_); }

    void Write(const std::string& text)
    {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_, std::ios::binary) << text;
    }

    fs::path root_;
    fs::path file_;
};

TEST_F(BenchDescriptionTest, SavedBenchLoadsBackAsItWas)
{
    BenchDescription bench;
    bench[BenchRole::PowerMeter] = {"TCPIP::192.168.1.20::5025::SOCKET", "generic-power-meter", 30.5};
    bench[BenchRole::FrequencyCounter] = {"GPIB::12::INSTR@ASRL/dev/ttyUSB0", "my counter", 0.0};
    std::error_code error;
    ASSERT_TRUE(SaveBenchDescription(file_, bench, error)) << error.message();
    EXPECT_EQ(LoadBenchDescription(file_), bench);
    EXPECT_FALSE(bench.Empty());
}

// What the ledger takes from the bench: its mode, its station's name, the
// instruments' calibration due dates, the line's server (kept when the
// window saves the bench); a date that is no date is dropped.
TEST_F(BenchDescriptionTest, ModeStationAndCalibrationDatesLoadAndSaveBack)
{
    Write("mode production\nstation line 2 bench 3\ntest-set.calibration-due 2027-02-28\n"
          "records.server  postgresql://trelvik@line-db/trelvik?sslmode=require \n"
          "power-meter.calibration-due 2027-02-29\nfrequency-counter.calibration-due soon\n");
    BenchDescription bench = LoadBenchDescription(file_);
    EXPECT_EQ(bench.mode, BenchMode::Production);
    EXPECT_EQ(bench.station, "line 2 bench 3");
    EXPECT_EQ(bench.recordsServer, "postgresql://trelvik@line-db/trelvik?sslmode=require");
    EXPECT_EQ(bench.CalibrationDue(BenchRole::TestSet), "2027-02-28");
    EXPECT_EQ(bench.CalibrationDue(BenchRole::PowerMeter), "");  // no 29 February in 2027
    EXPECT_EQ(bench.CalibrationDue(BenchRole::FrequencyCounter), "");
    EXPECT_TRUE(bench.Empty());  // dates alone put no instrument on the bench
    bench.calibrationDue[1] = "2028-02-29";
    std::error_code error;
    ASSERT_TRUE(SaveBenchDescription(file_, bench, error)) << error.message();
    EXPECT_EQ(LoadBenchDescription(file_), bench);
    Write("mode service\n");
    EXPECT_EQ(LoadBenchDescription(file_).mode, BenchMode::Service);
    EXPECT_EQ(ParseCalendarDate("2026-12-18"), "2026-12-18");
    for (const char* bad : {"2026-12-32", "2026-13-01", "26-12-18", "2026-12-1x", "1969-12-31", ""}) {
        EXPECT_FALSE(ParseCalendarDate(bad)) << bad;
    }
}

TEST_F(BenchDescriptionTest, MissingFileIsAnEmptyBench)
{
    const BenchDescription bench = LoadBenchDescription(file_);
    EXPECT_TRUE(bench.Empty());
    EXPECT_EQ(bench, BenchDescription{});
}

// Only the value at fault falls back to its default; the rest of the file
// still counts.
TEST_F(BenchDescriptionTest, BadOrUnknownLinesLeaveTheirDefaults)
{
    Write("power-meter.resource TCPIP::host::5025::SOCKET\r\n"
          "power-meter.loss-db -3\n"
          "test-set.resource ASRL/dev/ttyS0::INSTR\n"
          "test-set.loss-db twenty\n"
          "test-set.profile generic-radio-test-set\n"
          "frequency-counter.loss-db 1e400\n"
          "oscilloscope.resource TCPIP::scope::INSTR\n"
          "power-meter.colour blue\n"
          "\x01\xff garbage without a value\n"
          "power-meter.profile\n");
    const BenchDescription bench = LoadBenchDescription(file_);
    EXPECT_EQ(bench[BenchRole::PowerMeter], (BenchInstrument{"TCPIP::host::5025::SOCKET", "", 0.0}));
    EXPECT_EQ(bench[BenchRole::TestSet], (BenchInstrument{"ASRL/dev/ttyS0::INSTR", "generic-radio-test-set", 0.0}));
    EXPECT_FALSE(bench[BenchRole::FrequencyCounter].OnBench());
}

// A value cannot break out of its line and set another key when read back.
TEST_F(BenchDescriptionTest, LineBreakInAValueStaysInItsLine)
{
    BenchDescription bench;
    bench[BenchRole::PowerMeter] = {"TCPIP::host::5025::SOCKET\ntest-set.resource X", "p", 1.0};
    std::error_code error;
    ASSERT_TRUE(SaveBenchDescription(file_, bench, error));
    const BenchDescription read = LoadBenchDescription(file_);
    EXPECT_FALSE(read[BenchRole::TestSet].OnBench());
    EXPECT_EQ(read[BenchRole::PowerMeter].resource, "TCPIP::host::5025::SOCKET test-set.resource X");
}

TEST_F(BenchDescriptionTest, UnwritableFolderIsReported)
{
    Write("");
    std::error_code error;
    // The file's folder would have to be made where a file already is.
    EXPECT_FALSE(SaveBenchDescription(file_ / "bench", BenchDescription{}, error));
    EXPECT_TRUE(error);
}

TEST(PathLoss, TextsAsTyped)
{
    struct Case {
        const char* text;
        std::optional<double> db;
    };
    const Case cases[] = {
        {"30", 30.0},  {" 20.5 ", 20.5}, {"", 0.0},          {"0", 0.0},
        {"+6", 6.0},   {"-0", 0.0},      {"-1", std::nullopt}, {"20,5", std::nullopt},
        {"ten", std::nullopt}, {"30 dB", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParsePathLoss(c.text), c.db) << '"' << c.text << '"';
    }
}

TEST(PathLoss, WrittenBackReadsTheSame)
{
    for (double db : {0.0, 0.1, 20.5, 30.0, 123.456}) {
        EXPECT_EQ(ParsePathLoss(FormatPathLoss(db)), db) << FormatPathLoss(db);
    }
}

}  // namespace
}  // namespace trelvik
