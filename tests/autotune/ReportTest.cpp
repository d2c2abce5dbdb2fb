// The report of a tune: the JSON carries every number as the job had it,
// and the page is well-formed, escapes what came from outside and draws one
// chart for each setting tuned.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "autotune/Report.h"

namespace trelvik::autotune {
namespace {

// Holds all five characters that HtmlEscape replaces, so one string tests both reports: the JSON
// must give it back unchanged, the page only in its escaped form.
const std::string kHostileIdn = "ACME,<script>alert('x')</script> & \"Meter\",SN<1>,1.0";

// Three settings with different shapes: a power setting in tolerance, one that cannot reach its
// target, and a pot. The failed one makes the whole tune not passed, although the end is Completed
// and the block was written.
AutotuneResult SampleResult()
{
    AutotuneResult result;
    result.end = AutotuneEnd::Completed;
    result.message = "written and read back the same";
    result.read = true;
    // A different byte before and after, so swapped blocks would show. Each byte becomes two hex
    // digits, and the JSON test expects 56 of them, all '1' here and all '2' after.
    result.before.fill(0x11);
    result.after.fill(0x22);
    result.backup = "2026-12-17_221500<&>.trelvik-block";
    result.written = true;
    result.powerIdn = kHostileIdn;
    result.frequencyIdn = "COUNTER,53230A,MY123,3.01";
    result.took = std::chrono::milliseconds(12345);

    SettingOutcome low;
    // Band index from zero, level, then whether it is the pot: {1, 0, false} is reported as
    // "F2-low".
    low.id = {1, 0, false};
    low.end = SettingEnd::InTolerance;
    low.before = 22;
    low.after = 27;
    low.targetDbm = 30.0;
    low.toleranceDb = 0.3;
    low.testMhz = 416.5;
    // More digits than a report would print by hand, so any rounding on the way into the JSON
    // fails the exact comparisons.
    low.powerReadings = {{22, 29.512345678901234}, {28, 30.18765432109876}, {27, 30.0123456789}};
    low.measured = 30.0123456789;
    low.took = std::chrono::milliseconds(900);

    // Copied from low, so the tolerance, test frequency and time taken are the same unless set
    // again below.
    SettingOutcome high = low;
    high.id = {1, 1, false};
    high.end = SettingEnd::CannotReach;
    high.why = "the output saturates below the target: at most about 3.41 W";
    // 4 W in dBm: 10 * log10(4000) = 36.0206. The readings below flatten out at 35.33 dBm, which
    // is the 3.41 W named in the reason.
    high.targetDbm = 36.02059991327962;
    high.powerReadings = {{46, 35.1}, {54, 35.3}, {62, 35.33}};
    high.before = 46;
    high.after = 62;
    high.measured = 35.33;

    // Built afresh and not copied from low, so it carries no power readings. The chart test adds
    // both lists of readings for each setting and relies on one of them being empty.
    SettingOutcome pot;
    pot.id = {0, 0, true};
    pot.end = SettingEnd::InTolerance;
    pot.before = 32;
    pot.after = 41;
    pot.maxErrorHz = 469.875;
    pot.testMhz = 469.875;
    pot.potReadings = {{32, 110.25}, {40, 12.5}, {41, 0.75}};
    // Set by hand, not fitted from the readings above; the JSON test reads the last coefficient
    // back as fit.c.
    pot.fit = PotFit{494.0, -12.0, 0.0041};
    pot.measured = 0.75;
    // The tests reach these by index: 0 is low, 1 is high. A new setting belongs at the end.
    result.settings = {low, high, pot};
    return result;
}

TuningProfile SampleProfile()
{
    const TuningProfileLoad load =
        LoadTuningProfile(std::filesystem::path(TRELVIK_TUNING_PROFILES) / "uhf-portable.json");
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one. After a failed load the test goes on with whatever
    // profile was returned.
    EXPECT_TRUE(load.ok) << load.error;
    return load.profile;
}

ReportContext SampleContext()
{
    ReportContext context;
    context.started = "2026-12-17T22:15:00+0000";
    context.version = "2.0.0";
    context.port = "/dev/ttyUSB<0>";
    context.powerResource = "TCPIP::127.0.0.1::5025::SOCKET";
    context.powerProfile = "generic-power-meter";
    context.frequencyResource = "GPIB::12::INSTR@ASRL/dev/ttyUSB1";
    context.frequencyProfile = "generic-frequency-counter";
    return context;
}

TEST(Report, JsonCarriesEveryNumberAsTheJobHadIt)
{
    const AutotuneResult result = SampleResult();
    // parse throws on malformed text, which fails the test before any field is compared.
    const auto j = nlohmann::json::parse(ReportJson(result, SampleProfile(), SampleContext()));
    EXPECT_EQ(j["end"], "completed");
    EXPECT_EQ(j["all_in_tolerance"], false);
    EXPECT_EQ(j["written"], true);
    EXPECT_EQ(j["backup"], result.backup);
    EXPECT_EQ(j["instruments"]["power"]["idn"], kHostileIdn);
    EXPECT_EQ(j["instruments"]["frequency"]["resource"], "GPIB::12::INSTR@ASRL/dev/ttyUSB1");
    EXPECT_DOUBLE_EQ(j["took_s"].get<double>(), 12.345);
    EXPECT_EQ(j["block_before"], std::string(56, '1'));
    EXPECT_EQ(j["block_after"], std::string(56, '2'));
    // Read from uhf-portable.json, so changing the high power of F3 in that profile means changing
    // this number too.
    EXPECT_EQ(j["profile"]["bands"]["F3"]["high_w"], 4.0);
    // Must stop here on a mismatch: the loop indexes a const json array, where an index past the
    // end is undefined behaviour.
    ASSERT_EQ(j["settings"].size(), result.settings.size());
    for (std::size_t i = 0; i < result.settings.size(); ++i) {
        const SettingOutcome& s = result.settings[i];
        const auto& js = j["settings"][i];
        SCOPED_TRACE(SettingName(s.id));
        EXPECT_EQ(js["setting"], SettingName(s.id));
        EXPECT_EQ(js["end"], SettingEndName(s.end));
        EXPECT_EQ(js["pass"], s.end == SettingEnd::InTolerance);
        // Exact equality holds because both sides divide the same milliseconds by 1000.0, as 900
        // ms gives 0.9.
        EXPECT_EQ(js["took_s"].get<double>(), static_cast<double>(s.took.count()) / 1000.0);
        if (s.id.vctcxo) {
            EXPECT_EQ(js["before"]["pot"], s.before);
            EXPECT_EQ(js["after"]["pot"], s.after);
            ASSERT_EQ(js["readings"].size(), s.potReadings.size());
            for (std::size_t k = 0; k < s.potReadings.size(); ++k) {
                EXPECT_EQ(js["readings"][k]["pot"], s.potReadings[k].pot);
                EXPECT_EQ(js["readings"][k]["error_hz"].get<double>(), s.potReadings[k].errorHz);
            }
            EXPECT_EQ(js["fit"]["c"].get<double>(), s.fit->c);
            EXPECT_EQ(js["measured_error_hz"].get<double>(), *s.measured);
        } else {
            EXPECT_EQ(js["before"]["code"], s.before);
            EXPECT_EQ(js["after"]["code"], s.after);
            // The volts as the fields show them: the code is the exact value.
            EXPECT_EQ(js["before"]["volts"].get<double>(), ShownPowerVolts(static_cast<std::uint8_t>(s.before)));
            EXPECT_EQ(js["after"]["volts"].get<double>(), ShownPowerVolts(static_cast<std::uint8_t>(s.after)));
            EXPECT_EQ(js["target_dbm"].get<double>(), s.targetDbm);
            EXPECT_EQ(js["measured_dbm"].get<double>(), *s.measured);
            ASSERT_EQ(js["readings"].size(), s.powerReadings.size());
            for (std::size_t k = 0; k < s.powerReadings.size(); ++k) {
                EXPECT_EQ(js["readings"][k]["code"], s.powerReadings[k].code);
                EXPECT_EQ(js["readings"][k]["dbm"].get<double>(), s.powerReadings[k].dBm);
            }
        }
    }
    EXPECT_EQ(j["settings"][1]["why"], result.settings[1].why);
}

// Tags opened and closed in order; void and self-closed ones stand alone.
// Returns the first fault, or "" when the page nests.
std::string Nesting(const std::string& html)
{
    // Names of the elements still open, innermost last; a closing tag must match the last one.
    std::vector<std::string> open;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string::npos) {
        // The first '>' ends the tag, even inside quotes, so attribute values have to carry it as
        // &gt;.
        const std::size_t end = html.find('>', at);
        if (end == std::string::npos) return "a '<' never closed at " + std::to_string(at);
        const std::string tag = html.substr(at + 1, end - at - 1);
        at = end + 1;
        if (tag.starts_with("!")) continue;
        const bool closing = tag.starts_with("/");
        std::string name = tag.substr(closing ? 1 : 0);
        // Cuts off attributes and a trailing slash: "svg width=..." becomes "svg" and "br/"
        // becomes "br". The slash of a closing tag is already gone, or the name would come out
        // empty.
        name = name.substr(0, name.find_first_of(" \n/"));
        if (name.empty()) return "an empty tag '<" + tag + ">'";
        // Only meta and br may stand without a slash. Another void element written that way would
        // be pushed and reported as never closed, so add its name here.
        if (!closing && (tag.ends_with("/") || name == "meta" || name == "br")) continue;
        if (!closing) {
            open.push_back(name);
        } else if (open.empty() || open.back() != name) {
            return "</" + name + "> closes " + (open.empty() ? "nothing" : "<" + open.back() + ">");
        } else {
            open.pop_back();
        }
    }
    return open.empty() ? "" : "<" + open.back() + "> never closed";
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // Moves on by one character, not by the length of the part, so overlapping matches count: "aa"
    // is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(Report, PageIsWellFormedEscapesWhatCameFromOutsideAndChartsEachSetting)
{
    const AutotuneResult result = SampleResult();
    const std::string html = ReportHtml(result, SampleProfile(), SampleContext());
    EXPECT_EQ(Nesting(html), "");
    // This also forbids a script of the page's own, not just the one in the instrument's name.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("SN<1>"), std::string::npos);
    EXPECT_NE(html.find(HtmlEscape(kHostileIdn)), std::string::npos);
    EXPECT_NE(html.find("2026-12-17_221500&lt;&amp;&gt;.trelvik-block"), std::string::npos);
    EXPECT_NE(html.find("/dev/ttyUSB&lt;0&gt;"), std::string::npos);
    EXPECT_EQ(Occurrences(html, "<svg"), result.settings.size());
    // Each power chart draws its target's band and one point per reading.
    EXPECT_EQ(Occurrences(html, "class=\"band\""), result.settings.size());
    std::size_t readings = 0;
    for (const SettingOutcome& s : result.settings) readings += s.powerReadings.size() + s.potReadings.size();
    // Three settings with three readings each: nine circles.
    EXPECT_EQ(Occurrences(html, "<circle"), readings);
    // Before and after in volts, as the window shows them.
    EXPECT_NE(html.find("code 22 (" + FormatPowerVolts(22) + " V)"), std::string::npos);
    EXPECT_NE(html.find("code 62 (" + FormatPowerVolts(62) + " V)"), std::string::npos);
    EXPECT_NE(html.find("NOT PASSED"), std::string::npos);
}

TEST(Report, AUnitUnlikeThoseBeforeAndADarkReadingAreSaidInBothFiles)
{
    AutotuneResult result = SampleResult();
    SettingOutcome& low = result.settings[0];
    // Goes in as the second reading, which is why index 1 is the dark one below. JSON has no
    // infinity, so the library writes the value as null.
    low.powerReadings.insert(low.powerReadings.begin() + 1, PowerReading{14, -std::numeric_limits<double>::infinity(), true});
    // The verdict, the last member, is given by hand: this tests how it is reported, not how it is
    // reached.
    low.history = HistoryCheck{12, 22, 27.9, 29.9, 29.7, 30.1, true};
    result.settings[1].history = HistoryCheck{12, 46, 35.1, 35.2, 35.0, 35.4, false};
    const auto j = nlohmann::json::parse(ReportJson(result, SampleProfile(), SampleContext()));
    // The second setting has a history too, but its verdict is false, so only the first is listed.
    EXPECT_EQ(j["unlike_history"], nlohmann::json::array({"F2-low"}));
    EXPECT_EQ(j["settings"][0]["history"]["unlike_the_others"], true);
    EXPECT_EQ(j["settings"][0]["history"]["units"], 12);
    EXPECT_EQ(j["settings"][1]["history"]["unlike_the_others"], false);
    EXPECT_TRUE(j["settings"][0]["readings"][1]["dbm"].is_null());
    EXPECT_EQ(j["settings"][0]["readings"][1]["dark"], true);
    // An ordinary reading leaves the key out; it is not written as false.
    EXPECT_FALSE(j["settings"][0]["readings"][0].contains("dark"));

    const std::string html = ReportHtml(result, SampleProfile(), SampleContext());
    EXPECT_EQ(Nesting(html), "");
    EXPECT_NE(html.find("Unlike the units tuned before on this profile: F2-low"), std::string::npos);
    EXPECT_NE(html.find(HtmlEscape(DescribeHistoryCheck(*low.history))), std::string::npos);
    // The search is case-sensitive and includes the colon, so the summary line, "Unlike the units
    // tuned before on this profile:", does not count; only the first setting's own text does.
    EXPECT_EQ(Occurrences(html, "unlike the units tuned before:"), 1u);
    // The dark reading with no value is no point on the chart.
    std::size_t readings = 0;
    for (const SettingOutcome& s : result.settings) readings += s.powerReadings.size() + s.potReadings.size();
    // Ten readings now, nine circles.
    EXPECT_EQ(Occurrences(html, "<circle"), readings - 1);
}

TEST(Report, HtmlEscapeCoversEveryCharacterThatEndsText)
{
    // Each character is replaced once: escaping '&' after '<' would turn "&lt;" into "&amp;lt;".
    // The page test builds its expected text with HtmlEscape, so the literal here is what pins the
    // function down.
    EXPECT_EQ(HtmlEscape("a<b>&\"c'd"), "a&lt;b&gt;&amp;&quot;c&#39;d");
    EXPECT_EQ(HtmlEscape("Ünïcode ok"), "Ünïcode ok");
}

}  // namespace
}  // namespace trelvik::autotune
