// The readings' CSV log's rows: fields quoted as RFC 4180 wants, instrument
// words escaped, times in UTC with milliseconds, numbers in the C locale.

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "instruments/ReadingLog.h"
#include "tests/support/CsvParser.h"

namespace trelvik::instruments {
namespace {

using namespace std::chrono;

TEST(ReadingLog, FieldsAreQuotedOnlyWhereTheyWouldBreakARecord)
{
    const struct {
        const char* text;
        const char* field;
    } cases[] = {
        {"ok", "ok"},
        {"", ""},
        {"error -113,\"Undefined header\"", "\"error -113,\"\"Undefined header\"\"\""},
        {"two\r\nlines", "two\\r\\nlines"},  // escaped, so nothing is left to quote
        {" padded", "\" padded\""},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

TEST(ReadingLog, TimesAreUtcWithMilliseconds)
{
    const sys_days day = year{2026} / December / 18;
    EXPECT_EQ(IsoUtcMilliseconds(day + 10h + 8min + 8s + 123ms), "2026-12-18T10:08:08.123Z");
    EXPECT_EQ(IsoUtcMilliseconds(day + 999ms + 999us), "2026-12-18T00:00:00.999Z");  // cut, never rounded up
    EXPECT_EQ(IsoUtcMilliseconds(sys_days(year{1999} / December / 31) + 23h + 59min + 59s),
              "1999-12-31T23:59:59.000Z");
}

// A row read back by a CSV parser gives what went in, whatever the
// process's locale says about decimal points.
TEST(ReadingLog, ARowReadsBackWithItsNumbersAndStatuses)
{
    const char* const before = std::setlocale(LC_ALL, nullptr);
    const std::string saved = before ? before : "C";
    const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;  // where the machine has it

    LoggedReading reading;
    reading.time = sys_days(year{2026} / January / 2) + 3h + 4min + 5s + 6ms;
    reading.elapsedSeconds = 12.3456;
    reading.power = {34.015, "ok"};
    reading.frequency = {std::nullopt, StatusWords(InstrumentError{-222, "Data out of range, \"x\""})};
    const auto parsed = testing::ParseCsv(CsvHeader() + CsvRow(reading));
    std::setlocale(LC_ALL, saved.c_str());
    ASSERT_TRUE(parsed) << CsvRow(reading);
    ASSERT_EQ(parsed->size(), 2u);
    const testing::CsvRecord& header = (*parsed)[0];
    const testing::CsvRecord& row = (*parsed)[1];
    ASSERT_EQ(header.size(), 8u);
    ASSERT_EQ(row.size(), header.size());
    EXPECT_EQ(header[0], "time");
    EXPECT_EQ(row[0], "2026-01-02T03:04:05.006Z");
    EXPECT_EQ(row[1], "12.346");
    EXPECT_EQ(row[2], "34.02");  // dBm to 0.01
    EXPECT_NEAR(std::stod(row[3]), std::pow(10.0, (34.015 - 30.0) / 10.0), 0.001);
    EXPECT_EQ(row[4], "ok");
    EXPECT_EQ(row[5], "");
    EXPECT_EQ(row[6], "");
    EXPECT_EQ(row[7], "error -222,\"Data out of range, \"x\"\"");
    if (!comma) GTEST_LOG_(INFO) << "no de_DE locale here: the C locale alone was tried";

    // Nothing measured: empty fields, the status too.
    LoggedReading none;
    const auto empty = testing::ParseCsv(CsvRow(none));
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)[0], (testing::CsvRecord{"1970-01-01T00:00:00.000Z", "0.000", "", "", "", "", "", ""}));
}

TEST(ReadingLog, EveryOutcomeHasWordsForTheStatusColumn)
{
    EXPECT_EQ(StatusWords(Value{1.0, ""}), "ok");
    EXPECT_EQ(StatusWords(NoCarrier{}), "no carrier");
    EXPECT_EQ(StatusWords(Overload{}), "overload");
    EXPECT_EQ(StatusWords(NoAnswer{}), "no answer");
    EXPECT_EQ(StatusWords(LinkLost{"gone"}), "link lost");
    EXPECT_EQ(StatusWords(Unsettled{{1.0, 2.0}}), "reading did not settle");
}

}  // namespace
}  // namespace trelvik::instruments
