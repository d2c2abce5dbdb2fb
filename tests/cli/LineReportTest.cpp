// The line report: its figures against a small fixture computed by hand,
// text from records escaped, and the page written by trelvik-cli rendered in
// headless Chromium (skipped, saying why, where Chromium is missing).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "cli/LineReport.h"
#include "records/Ledger.h"
#include "tests/support/CliProcess.h"

namespace fs = std::filesystem;

namespace trelvik::cli {
namespace {

// A finished tune: F1-low ended at `dbm` against 30 dBm ± 0.3 dB with code
// `code`; the instrument's calibration due on `due`.
records::Record Tune(const std::string& serial, const std::string& started, const std::string& outcome, double dbm,
                     int code, const std::string& station = "bench-1", const std::string& due = "2027-06-30")
{
    records::Record r;
    r.id = serial + "-" + started;
    r.serial = serial;
    r.kind = records::RecordKind::Autotune;
    r.started = started;
    r.ended = started;
    r.outcome = outcome;
    r.station = station;
    r.instruments.push_back({"power", "TCPIP::10.0.0.9::5025::SOCKET", "ACME,PM1,42", due});
    r.tuneDetail = R"({"settings":[{"setting":"F1-low","after":{"code":)" + std::to_string(code) +
                   R"(},"target_dbm":30.0,"tolerance_db":0.3,"measured_dbm":)" + std::to_string(dbm) + "}]}";
    return r;
}

TEST(LineReport, YieldAndCpkAgainstAFixtureComputedByHand)
{
    // SN1 fails, then passes; SN2 passes; SN3 fails; a read counts for nothing.
    LineReport report({.today = "2026-12-18"});
    report.Add(Tune("SN1", "2026-12-01T08:00:00.000Z", "not-in-tolerance", 30.1, 20));
    report.Add(Tune("SN1", "2026-12-02T08:00:00.000Z", "ok", 29.9, 22));
    report.Add(Tune("SN2", "2026-12-02T09:00:00.000Z", "ok", 30.2, 24));
    report.Add(Tune("SN3", "2026-12-02T10:00:00.000Z", "not-in-tolerance", 30.0, 26));
    // The kind is left at its default and the tune detail empty. Three units below, not four, show
    // that this record stays out.
    records::Record read;
    read.serial = "SN4";
    read.started = "2026-12-02T11:00:00.000Z";
    read.ended = read.started;
    read.outcome = "ok";
    report.Add(read);

    const LineReport::Yield yields = report.Yields();
    // A unit is a serial, not a tune: four tunes of three serials give 2/3 passed and 1/3 passed
    // first time, the 66.7 % and 33.3 % looked for in the page.
    EXPECT_EQ(yields.units, 3u);
    EXPECT_EQ(yields.passed, 2u);     // SN1 (last tune), SN2
    EXPECT_EQ(yields.firstPass, 1u);  // SN2 only

    // Errors 0.1, -0.1, 0.2, 0.0 dB: mean 0.05, s = sqrt(0.05 / 3) = 0.129099,
    // Cpk = min(0.3 - 0.05, 0.05 + 0.3) / (3 s) = 0.25 / 0.387298 = 0.645497.
    const auto settings = report.Settings();
    ASSERT_EQ(settings.count("F1-low"), 1u);
    const LineReport::SettingFigures& f1 = settings.at("F1-low");
    EXPECT_EQ(f1.tunes, 4u);
    EXPECT_NEAR(f1.meanError, 0.05, 1e-9);
    EXPECT_DOUBLE_EQ(f1.tolerance, 0.3);
    ASSERT_TRUE(f1.cpk);
    EXPECT_NEAR(*f1.cpk, 0.645497, 1e-6);

    const std::string html = report.Html();
    EXPECT_NE(html.find("66.7 %"), std::string::npos);  // yield
    EXPECT_NE(html.find("33.3 %"), std::string::npos);  // first-pass yield
    EXPECT_NE(html.find("0.65"), std::string::npos);    // Cpk
    // The fixture's due date, 2027-06-30, lies after the date handed to the report as today, hence
    // None. Passing that date in keeps the result from depending on the clock.
    EXPECT_NE(html.find("Instruments past their calibration date</h2>\n<p>None"), std::string::npos);
}

TEST(LineReport, CpkNeedsTwoValuesAndSpread)
{
    // The sample deviation divides by n - 1, which is 0 for one value.
    EXPECT_FALSE(Cpk({0.1}, -0.3, 0.3));
    // No spread would put 0 under the fraction. Three times 0.1 does not add up to exactly 0.3 in
    // binary, so the computed spread can miss 0 by a rounding step.
    EXPECT_FALSE(Cpk({0.1, 0.1, 0.1}, -0.3, 0.3));
    // Off-centre: the nearer limit counts.
    ASSERT_TRUE(Cpk({-0.2, -0.1}, -0.3, 0.3));
    // The mean -0.15 lies 0.15 from the lower limit and 0.45 from the upper. Both values are 0.05
    // off it, so s = sqrt(2 * 0.0025 / 1) = sqrt(0.005) and Cpk is about 0.707.
    EXPECT_NEAR(*Cpk({-0.2, -0.1}, -0.3, 0.3), 0.15 / (3 * std::sqrt(0.005)), 1e-9);
}

TEST(LineReport, TextFromRecordsIsEscapedAndStationAndCalibrationAreKept)
{
    // Holds the five characters HTML gives a meaning to. It serves as serial, as station and as
    // the report's station filter, so the filter has to match such text too.
    const std::string hostile = "<script>alert(1)</script>\"'&";
    LineReport report({.source = "x", .station = hostile, .today = "2026-12-18"});
    report.Add(Tune(hostile, "2026-12-01T08:00:00.000Z", "ok", 30.0, 20, hostile, "2026-01-31"));
    report.Add(Tune(hostile, "2026-12-02T08:00:00.000Z", "ok", 30.0, 20, hostile, "2026-01-31"));
    report.Add(Tune("SN-other", "2026-12-02T08:00:00.000Z", "ok", 30.0, 20, "bench-2"));  // another station
    const std::string html = report.Html();
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("alert(1)</"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"), std::string::npos);
    EXPECT_EQ(html.find("SN-other"), std::string::npos);
    EXPECT_EQ(report.Yields().units, 1u);
    // Tuned twice, and its power meter past its date in both tunes.
    EXPECT_NE(html.find("Radios tuned more than once</h2>\n<table>"), std::string::npos);
    EXPECT_NE(html.find("2026-01-31"), std::string::npos);
    // Both tunes with the overdue meter share one row whose last cell is 2. The pattern runs on to
    // the end of the body, so it holds only while this table is the last on the page.
    EXPECT_NE(html.find(">2</td></tr>\n</table>\n</body>"), std::string::npos);
}

TEST(LineReport, ATuneDetailThatIsNotTheToolsOwnIsPassedOverWhole)
{
    // From a server any bench (or person) writes to: each tune still counts,
    // its settings only when the detail reads whole.
    const std::string deep(100000, '[');
    // In order: empty, no JSON, cut off in the middle, values of the wrong type, 100,000 open
    // brackets that could exhaust the stack of a parser recursing without a limit, and finite
    // numbers whose difference is not: 1e308 - (-1e308) is past a double's largest, about 1.8e308.
    const std::string cases[] = {
        "",
        "not json",
        R"({"settings":[{"setting":"F1-low","after":{"code":20},"target_dbm":30,"tolerance_db":0.3,"measured_dbm":)",
        R"({"settings":[{"setting":"F1-low","after":{"code":"x"},"target_dbm":null,"measured_dbm":30.1}]})",
        R"({"settings":)" + deep,
        R"({"settings":[{"setting":"F1-low","after":{"code":1e308},"target_dbm":-1e308,"measured_dbm":1e308}]})",
    };
    LineReport report({.today = "2026-12-18"});
    int n = 0;
    for (const std::string& detail : cases) {
        // The digit n makes both serial and second unique, so the cases count as separate units;
        // this works for up to ten cases.
        records::Record r = Tune("SN" + std::to_string(n), "2026-12-01T08:00:0" + std::to_string(n) + ".000Z", "ok", 30.0, 20);
        r.tuneDetail = detail;
        report.Add(r);
        ++n;
    }
    EXPECT_EQ(report.Yields().units, std::size(cases));
    const auto settings = report.Settings();
    // Only the last two read whole; neither gives a finite error from both values.
    ASSERT_EQ(settings.count("F1-low"), 1u);
    EXPECT_EQ(settings.at("F1-low").tunes, 0u);
    EXPECT_NE(report.Html().find("</html>"), std::string::npos);
}

// The whole way: records in a bench's ledger, trelvik-cli records report,
// the page opened by Chromium.
TEST(LineReportPage, RendersInHeadlessChromiumWithoutErrors)
{
    // The XDG variables are set in the test's own process and inherited by the program it starts,
    // which therefore finds the ledger written below and not the user's.
    const fs::path home = fs::temp_directory_path() / ("trelvik-line-report-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home / "data" / "trelvik");
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    {
        // The inner block ends the ledger's life before the program opens the same file.
        records::LedgerOpen open = records::OpenLedger(home / "data" / "trelvik" / "records.sqlite");
        ASSERT_TRUE(open.ledger) << open.error;
        int i = 0;
        for (const char* serial : {"SN1", "<script>alert('x')</script>", "<script>alert('x')</script>", "SN1"}) {
            // Both serials come twice: SN1 for i = 0 and 3, the hostile one for 1 and 2. With 1 +
            // i % 3 the days run 1, 2, 3, 1, so SN1's second tune falls on the day of its first
            // and only the seconds put it later.
            records::Record r = Tune(serial, "2026-12-0" + std::to_string(1 + i % 3) + "T08:00:0" + std::to_string(i) + ".000Z",
                                     i == 0 ? "not-in-tolerance" : "ok", 30.0 + 0.05 * i, 20 + i,
                                     i % 2 == 0 ? "bench-1" : "<b>bench-2</b>", "2026-01-31");
            r.id.clear();
            std::string error;
            // Begin works on a copy and leaves the new id in it; carrying that id over to r lets
            // Update complete the record just begun.
            records::Record begun = r;
            ASSERT_TRUE(open.ledger->Begin(begun, error)) << error;
            r.id = begun.id;
            ASSERT_TRUE(open.ledger->Update(r, error)) << error;
            ++i;
        }
    }
    const fs::path page = home / "line.html";
    const testing::Ran ran = testing::RunCli(TRELVIK_CLI_PATH, {"records", "report", "--since", "2026-11-01", "-o", page.string()});
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_NE(ran.out.find("2 radios tuned"), std::string::npos) << ran.out;
    const std::string html = testing::Slurp(page);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos);  // nothing from outside
    EXPECT_EQ(html.find("href="), std::string::npos);

    const char* chromium = "/usr/bin/chromium";
    if (!fs::exists(chromium)) {
        fs::remove_all(home);
        GTEST_SKIP() << "no " << chromium << " (Debian's chromium) to render the page in";
    }
    // Logging to stderr brings the page's console messages into the log searched below, and a
    // profile folder of its own keeps the run apart from the user's browser.
    const std::string common = std::string(chromium) +
                               " --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions "
                               "--enable-logging=stderr --v=0 --user-data-dir=" + (home / "chromium").string() +
                               " --window-size=1200,2400 ";
    const std::string shot = (home / "line.png").string();
    const std::string log = (home / "chromium.log").string();
    ASSERT_EQ(std::system((common + "--screenshot=" + shot + " file://" + page.string() + " >" + log + " 2>&1").c_str()), 0)
        << testing::Slurp(log);
    ASSERT_TRUE(fs::exists(shot)) << testing::Slurp(log);
    EXPECT_GT(fs::file_size(shot), 10000u);
    const std::string shotLog = testing::Slurp(log);
    EXPECT_EQ(shotLog.find("Uncaught"), std::string::npos) << shotLog;
    EXPECT_EQ(shotLog.find(":CONSOLE("), std::string::npos) << shotLog;
    EXPECT_EQ(shotLog.find("Refused to"), std::string::npos) << shotLog;  // the page's own policy kept

    const std::string dom = (home / "dom.html").string();
    // A second run, as --dump-dom writes the page to standard output: the log goes elsewhere here,
    // or its lines would end up in the DOM text.
    ASSERT_EQ(std::system((common + "--dump-dom file://" + page.string() + " >" + dom + " 2>" + log).c_str()), 0)
        << testing::Slurp(log);
    const std::string rendered = testing::Slurp(dom);
    EXPECT_NE(rendered.find("<h1>Line report</h1>"), std::string::npos) << rendered.substr(0, 400);
    EXPECT_NE(rendered.find("<svg"), std::string::npos);
    EXPECT_EQ(rendered.find("<script"), std::string::npos);  // the hostile serial stayed text
    // Chromium writes the DOM out anew and escapes only what text needs, so the apostrophe is
    // plain here although the report itself writes it as a numeric entity.
    EXPECT_NE(rendered.find("&lt;script&gt;alert('x')&lt;/script&gt;"), std::string::npos);  // tuned twice: listed
    EXPECT_NE(rendered.find("&lt;b&gt;bench-2&lt;/b&gt;"), std::string::npos);
    fs::remove_all(home);
}

}  // namespace
}  // namespace trelvik::cli
