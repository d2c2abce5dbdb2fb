// The history of the units tuned before: read back from the tunes the
// radio's ledger recorded or the reports a folder keeps (only those of the
// same profile and target), the prior it gives the next unit's search, and
// the word on a unit unlike the others.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include "autotune/Report.h"
#include "autotune/TuneHistory.h"
#include "records/Ledger.h"
#include "sim/bench/RfModel.h"
#include "tests/autotune/AutotuneFixtures.h"

namespace trelvik::autotune {
namespace {

namespace fs = std::filesystem;
using simbench::GainShape;
using simbench::RfModel;

class Folder : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() /
                  ("trelvik-history-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }

    fs::path folder_;
};

SettingOutcome Power(int band, int level, double targetW, SettingEnd end, int after, std::vector<PowerReading> readings)
{
    SettingOutcome s;
    s.id = {band, level, false};
    s.end = end;
    s.after = after;
    s.targetDbm = Dbm(targetW);
    s.toleranceDb = 0.3;
    s.powerReadings = std::move(readings);
    return s;
}

TEST_F(Folder, ReportsGiveTheSettingsOfTheSameProfileAndTargetOnly)
{
    TuningProfile profile = Shipped();
    for (int band = 0; band < kBands; ++band) profile.bands[band].targetW = {1.0, 4.0};
    const auto report = [&](const TuningProfile& used, std::vector<SettingOutcome> settings) {
        AutotuneResult result;
        result.end = AutotuneEnd::Completed;
        for (SettingOutcome& s : settings) s.testMhz = used.bands[static_cast<std::size_t>(s.id.band)].testMhz;
        result.settings = std::move(settings);
        return ReportJson(result, used, {});
    };
    const double inf = std::numeric_limits<double>::infinity();
    Write("autotune-2026-01-01_100000.json",
          report(profile, {Power(0, 0, 1.0, SettingEnd::InTolerance, 24, {{30, 31.0}, {16, -inf, true}, {24, 30.1}}),
                           Power(0, 1, 4.0, SettingEnd::NoCarrier, 44, {{44, -40.0, true}})}));
    Write("autotune-2026-01-02_100000.json",
          report(profile, {Power(0, 0, 1.0, SettingEnd::OutOfTolerance, 25, {{25, 30.4}})}));
    // Another profile's name, another target under the same name, and files
    // that are no report: none of them counts.
    TuningProfile other = profile;
    other.name = "Another radio";
    Write("autotune-2026-01-03_100000.json", report(other, {Power(0, 0, 1.0, SettingEnd::InTolerance, 20, {{20, 30.0}})}));
    TuningProfile retargeted = profile;
    retargeted.bands[0].targetW[0] = 2.0;
    Write("autotune-2026-01-04_100000.json",
          report(retargeted, {Power(0, 0, 2.0, SettingEnd::InTolerance, 33, {{33, 33.0}})}));
    Write("autotune-2026-01-05_100000.json", "{ not json");
    Write("autotune-2026-01-06_100000.json", R"({"report":"trelvik auto-tune","settings":[{"setting":"F1-low"}]})");
    Write("autotune-2026-01-07_100000.json", "[1,2,3]");
    // Fields of the wrong kinds and numbers out of range: passed over, never thrown.
    Write("autotune-2026-01-08_100000.json",
          R"({"report":"trelvik auto-tune","profile":{"name":")" + profile.name +
              R"("},"settings":[7,{"setting":"F1-low","end":5,"target_w":1.0,"test_mhz":)" +
              std::to_string(profile.bands[0].testMhz) +
              R"(,"after":{"code":1e300},"readings":[{"code":-4,"dbm":"x","dark":"yes"}]},)"
              R"({"setting":"F1-low","end":"in tolerance","target_w":1.0,"test_mhz":)" +
              std::to_string(profile.bands[0].testMhz) +
              R"(,"after":{"code":99999999999},"readings":[]},{"setting":{"a":1}}]})");
    Write("autotune-2026-01-09_100000.json", R"({"report":7,"profile":[],"settings":{}})");
    Write("notes.json", report(profile, {Power(0, 0, 1.0, SettingEnd::InTolerance, 99, {{99, 30.0}})}));

    const ReportFolderHistory history(folder_, profile);
    EXPECT_EQ(history.Reports(), 2u);
    const std::vector<PastSetting> low = history.Past("F1-low");
    ASSERT_EQ(low.size(), 2u);
    EXPECT_EQ(low[0].end, SettingEnd::InTolerance);
    EXPECT_EQ(low[0].after, 24);
    ASSERT_EQ(low[0].readings.size(), 3u);
    EXPECT_TRUE(low[0].readings[1].dark);  // a reading with no value comes back dark
    EXPECT_FALSE(low[0].readings[2].dark);
    EXPECT_DOUBLE_EQ(low[0].readings[2].dBm, 30.1);
    EXPECT_EQ(low[1].end, SettingEnd::OutOfTolerance);
    EXPECT_TRUE(history.Past("F1-high").empty());  // no carrier says nothing of the curve
    EXPECT_TRUE(history.Past("F2-low").empty());

    // The newest reports only.
    const ReportFolderHistory newest(folder_, profile, 8);
    EXPECT_EQ(newest.Past("F1-low").size(), 1u);  // of the eight newest files one is this profile's
    // A folder that is not there is an empty history.
    EXPECT_TRUE(ReportFolderHistory(folder_ / "missing", profile).Past("F1-low").empty());
}

// The tunes the ledger recorded with a profile of the same content (however
// its text was laid out) are the history, oldest first; another profile of
// the same name, another kind of record and a record whose report cannot
// be read are not.
TEST_F(Folder, TheLedgersTunesOfTheSameProfileContentGiveThePrior)
{
    records::LedgerOpen open = records::OpenLedger(folder_ / "records.sqlite");
    ASSERT_TRUE(open.ledger) << open.error;
    const TuningProfile profile = Shipped();
    const double target = Dbm(profile.bands[0].targetW[0]);
    int day = 1;
    const auto record = [&](records::RecordKind kind, const std::string& profileText, const std::string& detail) {
        records::Record r;
        r.serial = "SN-" + std::to_string(day);
        r.kind = kind;
        char started[32];
        std::snprintf(started, sizeof started, "2026-01-%02dT10:00:00.000Z", day++);
        r.started = started;
        r.tuningProfile = profileText;
        r.tuneDetail = detail;
        std::string error;
        ASSERT_TRUE(open.ledger->Begin(r, error)) << error;
    };
    const auto tuned = [&](const TuningProfile& used, int after) {
        AutotuneResult result;
        result.end = AutotuneEnd::Completed;
        SettingOutcome s = Power(0, 0, used.bands[0].targetW[0], SettingEnd::InTolerance, after, {{after, target}});
        s.testMhz = used.bands[0].testMhz;
        result.settings = {s};
        return ReportJson(result, used, {});
    };
    TuningProfile looser = profile;  // the same name, another tolerance
    looser.toleranceDb = 1.0;
    record(records::RecordKind::Autotune, TuningProfileJson(looser), tuned(looser, 40));
    record(records::RecordKind::Read, TuningProfileJson(profile), tuned(profile, 41));
    record(records::RecordKind::Autotune, TuningProfileJson(profile), "{ not json");
    record(records::RecordKind::Autotune, TuningProfileJson(profile), tuned(profile, 24));
    record(records::RecordKind::Autotune, nlohmann::json::parse(TuningProfileJson(profile)).dump(4), tuned(profile, 27));
    record(records::RecordKind::Autotune, TuningProfileJson(profile), tuned(profile, 25));

    const LedgerHistory history(*open.ledger, profile);
    EXPECT_TRUE(history.Error().empty()) << history.Error();
    EXPECT_EQ(history.Tunes(), 3u);
    const std::vector<PastSetting> low = history.Past("F1-low");
    ASSERT_EQ(low.size(), 3u);
    EXPECT_EQ(low[0].after, 24);
    EXPECT_EQ(low[1].after, 27);
    EXPECT_EQ(low[2].after, 25);
    const auto prior = PriorFrom(low, target);
    ASSERT_TRUE(prior);
    EXPECT_DOUBLE_EQ(prior->code, 25.0);
    EXPECT_TRUE(history.Past("F1-high").empty());

    // The newest two tunes only.
    const LedgerHistory newest(*open.ledger, profile, 2);
    ASSERT_EQ(newest.Past("F1-low").size(), 2u);
    EXPECT_EQ(newest.Past("F1-low")[0].after, 27);
}

// Twenty units of a kind tuned first, then twenty more with their prior:
// fewer readings, and none of the typical units called unlike the others,
// while one with four times the power is.
TEST(TuneHistory, APriorFromUnitsOfAKindCutsTheReadingsAndAUnitUnlikeThemIsSaid)
{
    for (const GainShape shape : {GainShape::Saturating, GainShape::SquareLaw, GainShape::NearlyLinear}) {
        SCOPED_TRACE("shape " + std::to_string(static_cast<int>(shape)));
        const RfModel typical(0, std::chrono::milliseconds(150), shape);
        const double target = typical.SaturatedDbm(2, 1) + 10.0 * std::log10(0.4);
        PowerSearchLimits limits;
        limits.targetDbm = target;
        limits.ceilingDbm = typical.SaturatedDbm(2, 1) + 1.0;
        // The radios come with a code a few from the typical unit's.
        int start = 0;
        while (start < 63 && typical.PowerDbm(2, 1, start) < target) ++start;
        start += 5;
        std::mt19937 noise(3);
        const auto tune = [&](const RfModel& unit, const TuneHistory* history, double extraDb = 0.0) {
            PowerSearchLimits l = limits;
            if (history) l.prior = PriorFrom(history->Past("F3-high"), target);
            return SearchPowerCode(start, l, [&](int code) {
                return Probe::Measured(unit.PowerDbm(2, 1, code) + extraDb +
                                       std::normal_distribution<double>(0, 0.01)(noise));
            });
        };
        MemoryHistory history;
        for (std::uint32_t seed = 100; seed < 120; ++seed) {
            const PowerSearchResult result = tune(RfModel(seed, std::chrono::milliseconds(150), shape), nullptr);
            ASSERT_EQ(result.end, SettingEnd::InTolerance) << result.why;
            history.Add("F3-high", {result.end, result.best->code, result.readings});
        }
        double without = 0;
        double with = 0;
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            const RfModel unit(seed, std::chrono::milliseconds(150), shape);
            without += static_cast<double>(tune(unit, nullptr).readings.size());
            const PowerSearchResult result = tune(unit, &history);
            EXPECT_EQ(result.end, SettingEnd::InTolerance) << result.why;
            with += static_cast<double>(result.readings.size());
            const auto check = CheckAgainstHistory(history.Past("F3-high"), result.readings.front(), 0.3);
            ASSERT_TRUE(check);
            EXPECT_EQ(check->units, 20u);
            EXPECT_FALSE(check->unlikeOthers) << DescribeHistoryCheck(*check);
        }
        EXPECT_LT(with, without);
        EXPECT_LE(with / 20.0, 2.0);

        // Four times the power of its kind: beyond their spread, whatever the shape.
        const PowerSearchResult strong = tune(RfModel(7, std::chrono::milliseconds(150), shape), &history, 6.0);
        const auto check = CheckAgainstHistory(history.Past("F3-high"), strong.readings.front(), 0.3);
        ASSERT_TRUE(check);
        EXPECT_TRUE(check->unlikeOthers);
        EXPECT_NE(DescribeHistoryCheck(*check).find("unlike the units tuned before"), std::string::npos);
    }
    // Too few units to judge by, and none that met the target: no word, no prior.
    MemoryHistory few;
    few.Add("F1-low", {SettingEnd::InTolerance, 20, {{20, 30.0}, {24, 31.0}}});
    EXPECT_FALSE(CheckAgainstHistory(few.Past("F1-low"), {20, 35.0}, 0.3));
    MemoryHistory failed;
    failed.Add("F1-low", {SettingEnd::CannotReach, 63, {{55, 30.0}, {63, 30.1}}});
    EXPECT_FALSE(PriorFrom(failed.Past("F1-low"), 30.0));
}

}  // namespace
}  // namespace trelvik::autotune
