/*
 * Turns the result of a tune into two texts: a JSON object on one line and an HTML page with its
 * styles and SVG charts inline. Both builders go through result.settings in the order the job left
 * them: ReportJson makes an object of each through SettingJson, ReportHtml a table row and,
 * through SettingChart and Chart, a drawing. The functions only build and return strings; they
 * keep no state between calls and save nothing. Values that may be absent, such as a measurement,
 * a fit or a history check, are tested before they are read.
 */
#include "autotune/Report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "model/ParameterImage.h"

namespace trelvik::autotune {
namespace {

using Json = nlohmann::ordered_json;

// dBm is decibels over one milliwatt, so the power of ten gives milliwatts and the division watts:
// 34 dBm is 10^3.4 = 2512 mW, or 2.51 W. A reading of minus infinity gives 0 W.
double Watts(double dBm) { return std::pow(10.0, dBm / 10.0) / 1000.0; }
double Seconds(std::chrono::milliseconds ms) { return static_cast<double>(ms.count()) / 1000.0; }

std::string Hex(const Block& block)
{
    // Two lower-case digits for each byte, with the leading zero kept, so that a byte's place in
    // the text is twice its place in the block: 0x0a gives "0a". The third char of the buffer
    // holds the terminator snprintf writes.
    std::string hex;
    char two[3];
    for (const std::uint8_t byte : block) {
        std::snprintf(two, sizeof two, "%02x", unsigned{byte});
        hex += two;
    }
    return hex;
}

// A number with `digits` after the point, in the C locale whatever the
// process's (an SVG coordinate with a decimal comma is no coordinate).
std::string Fixed(double value, int digits, bool sign = false)
{
    char text[64];
    // to_chars takes no notice of the locale, unlike printf. A value too long for the 64
    // characters comes back as an error and is shown as "nan" rather than cut short.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
    if (error != std::errc()) return "nan";
    std::string out(text, end);
    // A small negative value rounds to zero but keeps its minus: -0.04 with one digit gives
    // "-0.0". Text made of nothing but zeros, point and minus has the minus taken off, so it reads
    // "0.0".
    if (out == "-0" || out.find_first_not_of("-0.") == std::string::npos) out = out.substr(out[0] == '-' ? 1 : 0);
    // The plus is decided by the value, not by the rounded text: with no digits 0.3 gives "+0" and
    // -0.3 gives "0".
    return sign && value >= 0 ? "+" + out : out;
}

Json CodeJson(int code)
{
    // The volts are worked out from the code's low eight bits, while "code" keeps the whole int.
    return {{"code", code}, {"volts", ShownPowerVolts(static_cast<std::uint8_t>(code))}};
}

Json SettingJson(const SettingOutcome& s)
{
    // One setting as an object. The pot and the power settings carry different keys, so a reader
    // has to look at which are there; keys for optional values are left out altogether when there
    // is no value.
    Json j;
    j["setting"] = SettingName(s.id);
    j["end"] = SettingEndName(s.end);
    // Any other end counts as not passed, whatever the last reading was.
    j["pass"] = s.end == SettingEnd::InTolerance;
    if (!s.why.empty()) j["why"] = s.why;
    j["test_mhz"] = s.testMhz;
    if (s.id.vctcxo) {
        j["before"] = {{"pot", s.before}};
        j["after"] = {{"pot", s.after}};
        j["max_error_hz"] = s.maxErrorHz;
        if (s.measured) j["measured_error_hz"] = *s.measured;
        // Started as an explicit array so that a setting without readings gives [] and not null.
        Json readings = Json::array();
        for (const PotReading& r : s.potReadings) readings.push_back({{"pot", r.pot}, {"error_hz", r.errorHz}});
        j["readings"] = readings;
        if (s.fit) j["fit"] = {{"a", s.fit->a}, {"b", s.fit->b}, {"c", s.fit->c}};
    } else {
        j["before"] = CodeJson(s.before);
        j["after"] = CodeJson(s.after);
        j["target_dbm"] = s.targetDbm;
        j["target_w"] = Watts(s.targetDbm);
        j["tolerance_db"] = s.toleranceDb;
        if (s.measured) {
            j["measured_dbm"] = *s.measured;
            j["measured_w"] = Watts(*s.measured);
        }
        Json readings = Json::array();
        for (const PowerReading& r : s.powerReadings) {
            // JSON has no infinity or NaN, and the library writes both as null; the reading still
            // keeps its place and its code in the list.
            Json reading = {{"code", r.code}, {"dbm", r.dBm}};  // no value at all: null
            if (r.dark) reading["dark"] = true;
            readings.push_back(reading);
        }
        j["readings"] = readings;
        if (s.history) {
            const HistoryCheck& h = *s.history;
            j["history"] = {{"units", h.units},         {"code", h.code},       {"first_dbm", h.firstDbm},
                            {"predicted_dbm", h.predictedDbm}, {"low_dbm", h.lowDbm}, {"high_dbm", h.highDbm},
                            {"unlike_the_others", h.unlikeOthers}};
        }
    }
    j["took_s"] = Seconds(s.took);
    return j;
}

// ---- the page ----

struct Axis {
    // Maps a value to a pixel along a straight line: low lands on `from` and high on `to`. `from`
    // may be the larger pixel, which is how the y axis is turned over. low and high must differ,
    // as At divides by their distance.
    double low;
    double high;
    double from;  // pixels
    double to;
    double At(double v) const { return from + (v - low) / (high - low) * (to - from); }
};

// Pixel coordinates and sizes, to a tenth of a pixel.
std::string Num(double v) { return Fixed(v, 1); }

// One chart: points in the order read joined by a line, the acceptance
// band, an optional curve, axes with a few labels.
std::string Chart(const std::string& title, const std::string& xName, const std::string& yName,
                  const std::vector<std::pair<double, double>>& points, double bandLow, double bandHigh,
                  const std::vector<std::pair<double, double>>& curve, double xLow, double xHigh)
{
    constexpr double kWidth = 520;
    constexpr double kHeight = 260;
    // The y range starts from the acceptance band and is widened by the points, so the band is in
    // view even when no reading came near it or there are none. The curve does not widen it.
    double yLow = std::min(bandLow, bandHigh);
    double yHigh = std::max(bandLow, bandHigh);
    for (const auto& [x, y] : points) {
        yLow = std::min(yLow, y);
        yHigh = std::max(yHigh, y);
    }
    // A tenth of the range is added at both ends, and at least 0.5, so the range can't be zero
    // wide. For a band of 33.7 to 34.3 dBm with the readings inside it, a tenth would be 0.06, so
    // 0.5 is taken and the axis runs from 33.2 to 34.8.
    const double margin = std::max((yHigh - yLow) * 0.1, 0.5);
    const Axis xAxis{xLow, xHigh, 60, kWidth - 15};
    // SVG counts y downwards, so the low end is given the larger pixel: 225 at the bottom, 15 at
    // the top. The space left below and to the left of the axes holds the labels.
    const Axis yAxis{yLow - margin, yHigh + margin, kHeight - 35, 15};
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" + Num(kWidth) +
                      "\" height=\"" + Num(kHeight) + "\" role=\"img\" aria-label=\"" + HtmlEscape(title) + "\">\n";
    svg += "<title>" + HtmlEscape(title) + "</title>\n";
    // A rect is placed by its top left corner, so y comes from the higher limit, which has the
    // smaller pixel value.
    svg += "<rect class=\"band\" x=\"" + Num(xAxis.from) + "\" y=\"" + Num(yAxis.At(std::max(bandLow, bandHigh))) +
           "\" width=\"" + Num(xAxis.to - xAxis.from) + "\" height=\"" +
           Num(std::abs(yAxis.At(bandLow) - yAxis.At(bandHigh))) + "\"/>\n";
    svg += "<line class=\"axis\" x1=\"" + Num(xAxis.from) + "\" y1=\"" + Num(yAxis.from) + "\" x2=\"" + Num(xAxis.to) +
           "\" y2=\"" + Num(yAxis.from) + "\"/>\n";
    svg += "<line class=\"axis\" x1=\"" + Num(xAxis.from) + "\" y1=\"" + Num(yAxis.from) + "\" x2=\"" + Num(xAxis.from) +
           "\" y2=\"" + Num(yAxis.to) + "\"/>\n";
    // Five ticks on each axis, at the quarters. The x label is placed at the rounded value, not at
    // the exact quarter, so that its number and its position agree.
    for (int i = 0; i <= 4; ++i) {
        // Codes and pots are whole: ticks at whole values.
        const double x = std::round(xAxis.low + (xAxis.high - xAxis.low) * i / 4.0);
        const double y = yAxis.low + (yAxis.high - yAxis.low) * i / 4.0;
        svg += "<text x=\"" + Num(xAxis.At(x)) + "\" y=\"" + Num(yAxis.from + 15) + "\" text-anchor=\"middle\">" +
               Fixed(x, 0) + "</text>\n";
        // One decimal when the axis spans less than 10, else none: from 33.2 to 34.8 the ticks are
        // 0.4 apart and would repeat as whole numbers, while an axis of some hundred hertz needs
        // no decimals.
        svg += "<text x=\"" + Num(xAxis.from - 5) + "\" y=\"" + Num(yAxis.At(y) + 4) + "\" text-anchor=\"end\">" +
               Fixed(y, std::abs(yAxis.high - yAxis.low) < 10 ? 1 : 0) + "</text>\n";
    }
    svg += "<text x=\"" + Num((xAxis.from + xAxis.to) / 2) + "\" y=\"" + Num(kHeight - 3) +
           "\" text-anchor=\"middle\">" + HtmlEscape(xName) + "</text>\n";
    svg += "<text x=\"12\" y=\"" + Num((yAxis.from + yAxis.to) / 2) + "\" transform=\"rotate(-90 12 " +
           Num((yAxis.from + yAxis.to) / 2) + ")\" text-anchor=\"middle\">" + HtmlEscape(yName) + "</text>\n";
    if (!curve.empty()) {
        svg += "<polyline class=\"fit\" points=\"";
        for (const auto& [x, y] : curve) {
            // A fit can run far beyond the readings towards the ends of the pot; its points
            // outside the y range are dropped so the line isn't drawn over the labels or off the
            // chart.
            if (y < yAxis.low || y > yAxis.high) continue;
            svg += Num(xAxis.At(x)) + "," + Num(yAxis.At(y)) + " ";
        }
        svg += "\"/>\n";
    }
    if (!points.empty()) {
        svg += "<polyline class=\"path\" points=\"";
        for (const auto& [x, y] : points) svg += Num(xAxis.At(x)) + "," + Num(yAxis.At(y)) + " ";
        svg += "\"/>\n";
        // Circles come after the line so that they lie on top of it. The title inside each gives
        // the exact reading when the pointer rests on it.
        for (const auto& [x, y] : points) {
            svg += "<circle cx=\"" + Num(xAxis.At(x)) + "\" cy=\"" + Num(yAxis.At(y)) + "\" r=\"3.5\"><title>" +
                   Fixed(x, 0) + ": " + Fixed(y, 2) + "</title></circle>\n";
        }
    }
    svg += "</svg>\n";
    return svg;
}

std::string SettingChart(const SettingOutcome& s)
{
    // The pot's band lies evenly about zero error, a power setting's about its target. The x axis
    // takes the full range of codes in both, so charts of different settings can be compared by
    // eye.
    if (s.id.vctcxo) {
        std::vector<std::pair<double, double>> points;
        for (const PotReading& r : s.potReadings) points.emplace_back(r.pot, r.errorHz);
        std::vector<std::pair<double, double>> curve;
        if (s.fit) {
            // The fit is evaluated at each whole pot value, which is close enough for the straight
            // pieces to look like a curve.
            for (int pot = 0; pot <= kMaxEditorCode; ++pot) curve.emplace_back(pot, s.fit->At(pot));
        }
        return Chart("Frequency error against the pot", "pot", "error (Hz)", points, -s.maxErrorHz, s.maxErrorHz, curve,
                     0, kMaxEditorCode);
    }
    std::vector<std::pair<double, double>> points;
    for (const PowerReading& r : s.powerReadings) {
        // One infinite value would stretch the y range to infinity and spoil every coordinate.
        // Such a reading is left out of the drawing only; it still counts in the table and appears
        // in the JSON.
        if (std::isfinite(r.dBm)) points.emplace_back(r.code, r.dBm);
    }
    return Chart(SettingName(s.id) + ": power against the code", "code", "power (dBm)", points,
                 s.targetDbm - s.toleranceDb, s.targetDbm + s.toleranceDb, {}, 0, kMaxEditorCode);
}

std::string Row(std::initializer_list<std::string> cells, const char* tag = "td")
{
    // Cells go in as they are, since some carry markup such as a span or &plusmn;. The caller must
    // pass any free text through HtmlEscape first.
    std::string row = "<tr>";
    for (const std::string& cell : cells) row += std::string("<") + tag + ">" + cell + "</" + tag + ">";
    return row + "</tr>\n";
}

}  // namespace

std::string HtmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Goes character by character over the input, so the ampersands it writes are not escaped
    // again. Both kinds of quote are covered, which lets the result stand in an attribute as well
    // as in text. Bytes of multi-byte UTF-8 characters pass unchanged.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string ReportJson(const AutotuneResult& result, const TuningProfile& profile, const ReportContext& context)
{
    // Keys come out in the order they are set here, because Json is the ordered kind.
    Json j;
    j["report"] = "trelvik auto-tune";
    if (!context.version.empty()) j["version"] = context.version;
    j["started"] = context.started;
    j["took_s"] = Seconds(result.took);
    if (!context.port.empty()) j["port"] = context.port;
    if (context.demo) j["demo"] = true;
    j["end"] = AutotuneEndName(result.end);
    // A run that ended before its first setting has an empty list, and that must not read as
    // success. This value looks at the settings only, not at how the job ended; "end" tells that.
    j["all_in_tolerance"] = result.AllInTolerance() && !result.settings.empty();
    j["message"] = result.message;
    j["written"] = result.written;
    j["verified"] = result.verify.Matches();
    j["transmitter_off"] = result.transmitterOff;
    j["in_tuning_mode"] = result.inTuningMode;
    if (!result.backup.empty()) j["backup"] = result.backup;
    // An object from the start, so that it is {} when no instrument is named. An instrument is
    // listed by the resource in the context, even if its idn is empty.
    Json instruments = Json::object();
    if (!context.powerResource.empty()) {
        instruments["power"] = {{"resource", context.powerResource}, {"profile", context.powerProfile},
                                {"idn", result.powerIdn}};
    }
    if (!context.frequencyResource.empty()) {
        instruments["frequency"] = {{"resource", context.frequencyResource}, {"profile", context.frequencyProfile},
                                    {"idn", result.frequencyIdn}};
    }
    j["instruments"] = instruments;
    // The profile's JSON text is parsed again so that it nests as an object; put in directly it
    // would be one long quoted string. parse throws if the text is not valid JSON.
    j["profile"] = Json::parse(TuningProfileJson(profile));
    j["profile_file"] = profile.file;
    Json settings = Json::array();
    for (const SettingOutcome& s : result.settings) settings.push_back(SettingJson(s));
    j["settings"] = settings;
    // Names of the settings the history check found unlike the others, gathered here so a reader
    // need not search each setting. The list is there, empty, without a history too.
    Json unlike = Json::array();
    for (const SettingOutcome& s : result.settings) {
        if (s.history && s.history->unlikeOthers) unlike.push_back(SettingName(s.id));
    }
    j["unlike_history"] = unlike;
    // Until the block has been read, both hold only their initial zeros, which would look like
    // real contents.
    if (result.read) {
        j["block_before"] = Hex(result.before);
        j["block_after"] = Hex(result.after);
    }
    // -1 puts everything on one line, closed by a newline. Text from outside, such as an
    // instrument's idn, may not be valid UTF-8; by default dump would throw on it and the report
    // would be lost, so bad bytes are replaced instead.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string ReportHtml(const AutotuneResult& result, const TuningProfile& profile, const ReportContext& context)
{
    // Stricter than the JSON's all_in_tolerance: the job must also have completed. When all
    // settings are in tolerance but the write fails, the page says NOT PASSED while
    // all_in_tolerance is true.
    const bool pass = result.end == AutotuneEnd::Completed && result.AllInTolerance() && !result.settings.empty();
    // The styles travel in the page, so it can be opened or sent on its own. The .chart rules must
    // keep to the class names Chart writes; without fill:none a polyline would be filled in black
    // as a shape.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Trelvik auto-tune " + HtmlEscape(context.started) + "</title>\n"
        "<style>\n"
        "body{font-family:sans-serif;margin:1.5em;color:#222}\n"
        "table{border-collapse:collapse;margin:0.5em 0 1em}\n"
        "td,th{border:1px solid #bbb;padding:0.2em 0.6em;text-align:left}\n"
        ".pass{color:#1a6e1a;font-weight:bold}.fail{color:#b01c1c;font-weight:bold}\n"
        ".chart text{font-size:11px;fill:#333}.chart .axis{stroke:#444}\n"
        ".chart .band{fill:#9fd89f;fill-opacity:0.5}.chart .path{fill:none;stroke:#2a5db0;stroke-width:1.5}\n"
        ".chart .fit{fill:none;stroke:#999;stroke-dasharray:4 3}.chart circle{fill:#2a5db0}\n"
        ".unlike{color:#8a5a00;font-weight:bold}\n"
        "</style>\n</head>\n<body>\n";
    // Each choice supplies the rest of the class attribute with its closing quote, then the word
    // shown.
    html += "<h1>Auto-tune: <span class=\"" + std::string(pass ? "pass\">PASS" : "fail\">NOT PASSED") + "</span></h1>\n";
    html += "<p>" + HtmlEscape(AutotuneEndName(result.end)) +
            (result.message.empty() ? "" : ": " + HtmlEscape(result.message)) + "</p>\n";
    html += "<table>\n";
    html += Row({"Started", HtmlEscape(context.started)});
    html += Row({"Time taken", Fixed(Seconds(result.took), 1) + " s"});
    if (!context.port.empty()) html += Row({"Radio", HtmlEscape(context.port) + (context.demo ? " (simulated)" : "")});
    html += Row({"Profile", HtmlEscape(profile.name) + " (" + HtmlEscape(profile.file) + ")"});
    if (!context.powerResource.empty()) {
        html += Row({"Power", HtmlEscape(context.powerResource) + " — " + HtmlEscape(result.powerIdn)});
    }
    if (!context.frequencyResource.empty()) {
        html += Row({"Frequency", HtmlEscape(context.frequencyResource) + " — " + HtmlEscape(result.frequencyIdn)});
    }
    html += Row({"Backup", result.backup.empty() ? "none" : HtmlEscape(result.backup)});
    // "read back the same" needs both an acknowledged write and a matching comparison; a write
    // without such a match says just "yes".
    html += Row({"Written", result.written ? (result.verify.Matches() ? "yes, read back the same" : "yes") : "no"});
    html += Row({"Transmitter", result.transmitterOff ? "off" : "<span class=\"fail\">may still be on</span>"});
    html += "</table>\n";

    // The names are collected first so that the paragraph is left out when no setting stands out.
    std::string unlike;
    for (const SettingOutcome& s : result.settings) {
        if (s.history && s.history->unlikeOthers) unlike += (unlike.empty() ? "" : ", ") + HtmlEscape(SettingName(s.id));
    }
    if (!unlike.empty()) {
        html += "<p class=\"unlike\">Unlike the units tuned before on this profile: " + unlike + "</p>\n";
    }
    html += "<h2>Settings</h2>\n<table>\n";
    html += Row({"Setting", "Target", "Before", "After", "Measured", "Readings", "Result"}, "th");
    for (const SettingOutcome& s : result.settings) {
        // The result cell stacks up to three things: how the setting ended, the reason if one was
        // given, and the history check's words when the unit is unlike the others. It is markup
        // already, so its texts are escaped here.
        const std::string status = std::string("<span class=\"") + (s.end == SettingEnd::InTolerance ? "pass" : "fail") +
                                   "\">" + HtmlEscape(SettingEndName(s.end)) + "</span>" +
                                   (s.why.empty() ? "" : "<br>" + HtmlEscape(s.why)) +
                                   (s.history && s.history->unlikeOthers ? "<br><span class=\"unlike\">" +
                                                                      HtmlEscape(DescribeHistoryCheck(*s.history)) + "</span>"
                                                                : "");
        if (s.id.vctcxo) {
            // The error is shown with its sign, since the direction matters for the pot. A dash
            // means that no reading was taken for the final value.
            html += Row({"VCTCXO", "&plusmn;" + Fixed(s.maxErrorHz, 0) + " Hz", "pot " + std::to_string(s.before),
                         "pot " + std::to_string(s.after), s.measured ? Fixed(*s.measured, 0, true) + " Hz" : "—",
                         std::to_string(s.potReadings.size()), status});
        } else {
            const auto code = [](int c) {
                return "code " + std::to_string(c) + " (" + FormatPowerVolts(static_cast<std::uint8_t>(c)) + " V)";
            };
            // Target and measurement are turned from dBm into watts, but the tolerance stays in
            // dB: 34 dBm with 0.3 dB reads "2.51 W ±0.30 dB".
            html += Row({HtmlEscape(SettingName(s.id)),
                         Fixed(Watts(s.targetDbm), 2) + " W &plusmn;" + Fixed(s.toleranceDb, 2) + " dB", code(s.before),
                         code(s.after), s.measured ? Fixed(Watts(*s.measured), 2) + " W" : "—",
                         std::to_string(s.powerReadings.size()), status});
        }
    }
    html += "</table>\n";
    // Each setting gets its chart, also one that failed before its first reading; that chart shows
    // the axes and the acceptance band alone.
    for (const SettingOutcome& s : result.settings) {
        html += "<h3>" + HtmlEscape(s.id.vctcxo ? "VCTCXO" : SettingName(s.id)) + " at " + Fixed(s.testMhz, 4) + " MHz" +
                "</h3>\n";
        html += SettingChart(s);
    }
    // Parsed and dumped again only to indent it by two for reading, then escaped because it stands
    // inside HTML.
    html += "<h2>Profile</h2>\n<pre>" + HtmlEscape(Json::parse(TuningProfileJson(profile)).dump(2)) + "</pre>\n";
    html += "</body>\n</html>\n";
    return html;
}

}  // namespace trelvik::autotune
