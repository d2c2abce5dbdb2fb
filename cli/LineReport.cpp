/*
 * Folds records one at a time into running totals and renders them as one HTML page with inline
 * SVG charts. Add() does all the accumulating: it updates the day, radio and instrument tallies,
 * then has a small JSON scanner pull the settings out of the tune's detail text. Yields(),
 * Settings() and Html() only read those totals, so they cover whatever has been added so far.
 * Records may arrive in any order, because first, last and newest are decided by comparing start
 * times as text, which relies on that text sorting in time order. Codes and errors are kept for
 * each tune, so memory grows with the number of tunes.
 */
#include "cli/LineReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string_view>
#include <system_error>

#include "autotune/Report.h"

namespace trelvik::cli {
namespace {

using autotune::HtmlEscape;

// C-locale fixed-point text, whatever the program's locale.
std::string Fixed(double value, int digits)
{
    // to_chars would write "inf" or "nan" here; a dash is shown instead.
    if (!std::isfinite(value)) return "—";
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
    std::string shown(text, end.ptr);
    // A small negative that rounds to zero loses its sign: -0.004 with two digits comes out as
    // "-0.00" and is shown as "0.00".
    if (shown == "-0" || shown.find_first_not_of("-0.") == std::string::npos) {
        if (!shown.empty() && shown[0] == '-') shown.erase(0, 1);
    }
    return shown;
}

std::string Percent(std::size_t part, std::size_t whole)
{
    // With nothing to divide by, a dash is shown; 19 of 20 gives "95.0 %".
    return whole == 0 ? "—" : Fixed(100.0 * static_cast<double>(part) / static_cast<double>(whole), 1) + " %";
}

// What is known of one radio. First and last go by start time, not by the order in which records
// were added.
struct Unit {
    std::string firstStarted;
    bool firstOk = false;
    std::string lastStarted;
    bool lastOk = false;
    std::size_t tunes = 0;
    std::set<std::string> stations;
    // Kept beside the map key, which is made from the record's id when the serial is not known.
    std::string serial;
};

// The history of one setting. `codes` and `errors` may differ in length, since a tune can give a
// code without a usable reading or the reverse; do not pair them by index.
struct Setting {
    bool vctcxo = false;
    std::vector<int> codes;
    std::vector<double> errors;
    double tolerance = 0.0;
    std::string toleranceStarted;  // the newest tune that gave it
    // Sum and count are kept so that the day's mean can be taken at rendering, whatever order the
    // tunes came in.
    std::map<std::string, std::pair<double, std::size_t>> codeByDay;  // day: sum, count
};

// An entry exists only for an instrument used with a calibration date before options.today. `due`
// and `station` belong to the tune in `lastUsed`.
struct Instrument {
    std::string role;
    std::string resource;
    std::string idn;
    std::string due;
    std::string lastUsed;
    std::string station;
    std::size_t usedPast = 0;  // tunes that used it after its date
};

double Mean(const std::vector<double>& values)
{
    double sum = 0.0;
    for (const double v : values) sum += v;
    // Zero for an empty list is only a stand-by against dividing by zero; Html() tests for
    // emptiness itself and prints a dash.
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

double StdDev(const std::vector<double>& values)
{
    if (values.size() < 2) return 0.0;
    const double mean = Mean(values);
    double squares = 0.0;
    for (const double v : values) squares += (v - mean) * (v - mean);
    // Divides by n - 1, hence the test for two values above. For 1, 2, 3 the mean is 2, the
    // squares add up to 2, and the result is sqrt(2 / 2) = 1.
    return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

// The order settings are tuned in: F1-low … F5-high, vctcxo; others after.
bool SettingBefore(const std::string& a, const std::string& b)
{
    // F1-low ranks 0, F1-high 1, F5-high 9, then vctcxo 100 and the rest 200. The length test
    // comes first because the code indexes up to name[2] and cuts at 3.
    auto rank = [](const std::string& name) {
        if (name.size() >= 5 && name[0] == 'F' && name[1] >= '1' && name[1] <= '9' && name[2] == '-') {
            return (name[1] - '1') * 2 + (name.substr(3) == "high" ? 1 : 0);
        }
        return name == "vctcxo" ? 100 : 200;
    };
    const int ra = rank(a);
    const int rb = rank(b);
    // Equal ranks fall back to the name. Without that, the map ordered by this function would take
    // two different settings of rank 200 for the same key and merge them.
    return ra != rb ? ra < rb : a < b;
}


// What the report takes from a tune's detail (the JSON autotune::ReportJson
// wrote): per setting its name, the code or pot it ended with, and its final
// reading against the target. Read by a scanner of its own that builds
// nothing it does not keep: a DOM of every tune's readings cost ten times
// the rest of a report over 100,000 tunes.
struct SettingDetail {
    std::string name;
    // An optional stays empty when its field is absent, null or not a number.
    std::optional<double> code;
    std::optional<double> targetDbm;
    std::optional<double> toleranceDb;
    std::optional<double> measuredDbm;
    // Its presence is what makes Add() treat the setting as a frequency in Hz instead of a power
    // in dB.
    std::optional<double> maxErrorHz;
    std::optional<double> measuredErrorHz;
};

// A single forward pass by recursive descent, with `at_` as the cursor. A method that returns
// false leaves the cursor where it stopped, so a failure ends the scan and a scanner serves for
// one call of Settings(). It holds only a view: the text must outlive it.
class DetailScanner {
public:
    explicit DetailScanner(std::string_view text) : text_(text) {}

    // False when the text is no JSON object of that form (nothing is kept then).
    bool Settings(std::vector<SettingDetail>& settings)
    {
        // Entries are appended as they are read, so those before a malformed one are already in
        // `settings` when this returns false; the caller has to disregard the list then, as Add()
        // does. Text after the closing brace is not looked at.
        return Object([&](std::string_view key) {
            // A key of no interest still has its value consumed, or the loop in Object() would not
            // find the comma or brace it expects next.
            if (key != "settings") return Skip();
            return Array([&] {
                SettingDetail setting;
                const bool ok = Object([&](std::string_view field) {
                    if (field == "setting") {
                        std::string_view name;
                        if (!String(name)) return false;
                        setting.name = std::string(name);
                        return true;
                    }
                    // The value must be an object: anything else, null included, fails the whole
                    // text, whereas a null number merely leaves its field empty.
                    if (field == "after") {
                        return Object([&](std::string_view inner) {
                            if (inner == "code" || inner == "pot") return Number(setting.code);
                            return Skip();
                        });
                    }
                    if (field == "target_dbm") return Number(setting.targetDbm);
                    if (field == "tolerance_db") return Number(setting.toleranceDb);
                    if (field == "measured_dbm") return Number(setting.measuredDbm);
                    if (field == "max_error_hz") return Number(setting.maxErrorHz);
                    if (field == "measured_error_hz") return Number(setting.measuredErrorHz);
                    return Skip();
                });
                // An entry without a name is dropped but does not fail the rest.
                if (ok && !setting.name.empty()) settings.push_back(std::move(setting));
                return ok;
            });
        });
    }

private:
    void Space()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
            ++at_;
        }
    }
    bool Take(char c)
    {
        Space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Looks without consuming, so that Skip() can choose the kind of value and leave the opening
    // character to the method that reads it.
    bool Next(char c)
    {
        Space();
        return at_ < text_.size() && text_[at_] == c;
    }
    // The string's text as written (escapes left as they are).
    bool String(std::string_view& out)
    {
        if (!Take('"')) return false;
        const std::size_t from = at_;
        while (at_ < text_.size() && text_[at_] != '"') at_ += text_[at_] == '\\' ? 2 : 1;
        // A backslash moves the cursor by two so that an escaped quote does not end the string. If
        // the text ends right after a backslash, the cursor is one past the end, hence >= and not
        // ==.
        if (at_ >= text_.size()) return false;
        out = text_.substr(from, at_ - from);
        ++at_;
        return true;
    }
    bool Number(std::optional<double>& out)
    {
        // from_chars does not skip blanks itself, and it ignores the locale, so the decimal point
        // is a dot everywhere.
        Space();
        double value = 0.0;
        const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), value);
        // The cursor has not moved on failure, so Skip() takes the value from its start. A number
        // out of double's range, such as 1e999, also ends here without a value; "nan" and "inf" do
        // parse, which is why Add() tests for finite values.
        if (error != std::errc()) {
            out.reset();
            return Skip();  // null, or anything else: no value
        }
        at_ = static_cast<std::size_t>(end - text_.data());
        out = value;
        return true;
    }
    // Calls `member` with each key, the cursor standing after the colon; the callback must consume
    // exactly the value. A repeated key calls it again, so the later value wins for a plain field.
    // A comma before the closing brace fails, as no key follows it.
    template <typename Member>
    bool Object(Member member)
    {
        if (!Take('{')) return false;
        if (Take('}')) return true;
        do {
            std::string_view key;
            if (!String(key) || !Take(':') || !member(key)) return false;
        } while (Take(','));
        return Take('}');
    }
    // The same contract as Object(): `element` consumes one value per call, and false from it ends
    // the scan.
    template <typename Element>
    bool Array(Element element)
    {
        if (!Take('[')) return false;
        if (Take(']')) return true;
        do {
            if (!element()) return false;
        } while (Take(','));
        return Take(']');
    }
    bool Skip()
    {
        // Object(), Array() and Skip() call each other, so depth in the text is depth on the
        // stack. The early return leaves `depth_` raised, which has no effect because false ends
        // the scan.
        if (++depth_ > 64) return false;  // nesting past any report's: refused, not recursed
        bool ok = false;
        if (Next('{')) {
            ok = Object([&](std::string_view) { return Skip(); });
        } else if (Next('[')) {
            ok = Array([&] { return Skip(); });
        } else if (Next('"')) {
            std::string_view ignored;
            ok = String(ignored);
        } else {
            // A bare word or number runs to the next delimiter and is not checked further. An
            // empty one fails, so {"a":} is refused at the brace.
            const std::size_t from = at_;
            while (at_ < text_.size() && std::string_view(",]} \n\r\t").find(text_[at_]) == std::string_view::npos) ++at_;
            ok = at_ > from;
        }
        --depth_;
        return ok;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    int depth_ = 0;
};

// Sizes in SVG units, with y growing downwards. The margins leave a plot of 366 by 118: the left
// one holds the scale's figures, the top one the heading, the bottom one the labels under the
// axis.
constexpr double kChartWidth = 420;
constexpr double kChartHeight = 170;
constexpr double kLeft = 44;
constexpr double kRight = 10;
constexpr double kTop = 22;
constexpr double kBottom = 30;

// Leaves the svg element open: the caller appends its shapes and closes it. The title is escaped
// here, so callers pass it raw.
std::string SvgHead(const std::string& title)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" + Fixed(kChartWidth, 0) +
           "\" height=\"" + Fixed(kChartHeight, 0) + "\" viewBox=\"0 0 " + Fixed(kChartWidth, 0) + " " +
           Fixed(kChartHeight, 0) + "\" role=\"img\" aria-label=\"" + HtmlEscape(title) + "\">\n<title>" +
           HtmlEscape(title) + "</title>\n<text x=\"" + Fixed(kLeft, 0) + "\" y=\"14\" class=\"head\">" +
           HtmlEscape(title) + "</text>\n<line class=\"axis\" x1=\"" + Fixed(kLeft, 0) + "\" y1=\"" +
           Fixed(kChartHeight - kBottom, 0) + "\" x2=\"" + Fixed(kChartWidth - kRight, 0) + "\" y2=\"" +
           Fixed(kChartHeight - kBottom, 0) + "\"/>\n";
}

// Bars of counts, labelled under the first, middle and last bar; `marks`
// are x positions (in bin units) drawn as dashed lines (the tolerance).
std::string Histogram(const std::string& title, const std::vector<std::size_t>& counts,
                      const std::vector<std::string>& labels, const std::vector<double>& marks = {})
{
    // `labels` must have an entry for every count, as it is indexed by bin below.
    std::string svg = SvgHead(title);
    const std::size_t most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    const double plotW = kChartWidth - kLeft - kRight;
    const double plotH = kChartHeight - kTop - kBottom;
    const double barW = counts.empty() ? plotW : plotW / static_cast<double>(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == 0) continue;
        // Heights are relative to the fullest bin, which fills the plot; its count is printed at
        // the top left as the scale.
        const double h = most == 0 ? 0 : plotH * static_cast<double>(counts[i]) / static_cast<double>(most);
        // Half a unit of offset and one unit less width leave a gap between bars: 20 bins are 18.3
        // wide each, drawn 17.3 wide. The lower bound keeps very narrow bars visible.
        svg += "<rect class=\"bar\" x=\"" + Fixed(kLeft + barW * static_cast<double>(i) + 0.5, 1) + "\" y=\"" +
               Fixed(kTop + plotH - h, 1) + "\" width=\"" + Fixed(std::max(barW - 1.0, 0.5), 1) + "\" height=\"" +
               Fixed(h, 1) + "\"><title>" + HtmlEscape(labels[i]) + ": " + std::to_string(counts[i]) +
               "</title></rect>\n";
    }
    for (const double mark : marks) {
        // A whole number falls on the edge between two bins: with 20 bins, mark 5 is at 44 + 5 *
        // 18.3 = 135.5.
        const double x = kLeft + barW * mark;
        svg += "<line class=\"limit\" x1=\"" + Fixed(x, 1) + "\" y1=\"" + Fixed(kTop, 0) + "\" x2=\"" + Fixed(x, 1) +
               "\" y2=\"" + Fixed(kChartHeight - kBottom, 0) + "\"/>\n";
    }
    if (!counts.empty()) {
        // With fewer than three bins some of these indexes coincide, and the same label is drawn
        // again in the same place.
        for (const std::size_t i : {std::size_t{0}, counts.size() / 2, counts.size() - 1}) {
            svg += "<text x=\"" + Fixed(kLeft + barW * (static_cast<double>(i) + 0.5), 1) + "\" y=\"" +
                   Fixed(kChartHeight - kBottom + 14, 0) + "\" text-anchor=\"middle\">" + HtmlEscape(labels[i]) +
                   "</text>\n";
        }
    }
    svg += "<text x=\"" + Fixed(kLeft - 4, 0) + "\" y=\"" + Fixed(kTop + 8, 0) + "\" text-anchor=\"end\">" +
           std::to_string(most) + "</text>\n</svg>\n";
    return svg;
}

// A line through (day, value), days evenly spaced in order.
std::string DayLine(const std::string& title, const std::vector<std::pair<std::string, double>>& points)
{
    std::string svg = SvgHead(title);
    // Returned here because front() and back() below need at least one point.
    if (points.empty()) return svg + "</svg>\n";
    double low = points.front().second;
    double high = low;
    for (const auto& point : points) {
        low = std::min(low, point.second);
        high = std::max(high, point.second);
    }
    // A flat series would make y() divide by zero. Values all at 12 get the range 11.5 to 12.5,
    // which puts the line at mid-height and keeps tiny changes from filling the chart.
    if (high - low < 1.0) {
        low -= 0.5;
        high += 0.5;
    }
    const double plotW = kChartWidth - kLeft - kRight;
    const double plotH = kChartHeight - kTop - kBottom;
    auto x = [&](std::size_t i) {
        // A lone point goes in the middle, since size - 1 would be a zero divisor.
        return points.size() == 1 ? kLeft + plotW / 2
                                  : kLeft + plotW * static_cast<double>(i) / static_cast<double>(points.size() - 1);
    };
    // Turned over because y grows downwards: the highest value lands at 22, the lowest on the axis
    // at 140.
    auto y = [&](double v) { return kTop + plotH - plotH * (v - low) / (high - low); };
    svg += "<polyline class=\"path\" points=\"";
    for (std::size_t i = 0; i < points.size(); ++i) svg += Fixed(x(i), 1) + "," + Fixed(y(points[i].second), 1) + " ";
    svg += "\"/>\n";
    for (std::size_t i = 0; i < points.size(); ++i) {
        svg += "<circle cx=\"" + Fixed(x(i), 1) + "\" cy=\"" + Fixed(y(points[i].second), 1) + "\" r=\"2.5\"><title>" +
               HtmlEscape(points[i].first) + ": " + Fixed(points[i].second, 2) + "</title></circle>\n";
    }
    svg += "<text x=\"" + Fixed(kLeft - 4, 0) + "\" y=\"" + Fixed(kTop + 8, 0) + "\" text-anchor=\"end\">" +
           Fixed(high, 1) + "</text>\n<text x=\"" + Fixed(kLeft - 4, 0) + "\" y=\"" +
           Fixed(kChartHeight - kBottom, 0) + "\" text-anchor=\"end\">" + Fixed(low, 1) + "</text>\n";
    svg += "<text x=\"" + Fixed(kLeft, 0) + "\" y=\"" + Fixed(kChartHeight - kBottom + 14, 0) + "\">" +
           HtmlEscape(points.front().first) + "</text>\n<text x=\"" + Fixed(kChartWidth - kRight, 0) + "\" y=\"" +
           Fixed(kChartHeight - kBottom + 14, 0) + "\" text-anchor=\"end\">" + HtmlEscape(points.back().first) +
           "</text>\n</svg>\n";
    return svg;
}

// Puts its text in as markup without escaping it; callers pass record text through HtmlEscape()
// first.
std::string Cell(const std::string& html, bool number = false)
{
    return number ? "<td class=\"n\">" + html + "</td>" : "<td>" + html + "</td>";
}

}  // namespace

std::optional<double> Cpk(const std::vector<double>& values, double lower, double upper)
{
    if (values.size() < 2) return std::nullopt;
    const double s = StdDev(values);
    // Identical readings can differ in their last bits, and dividing by that spread would give a
    // huge index. The bound grows with the mean, and the negated test also turns away a NaN.
    const double mean = Mean(values);
    // No spread but rounding's: no index.
    if (!(s > 1e-9 * std::max(1.0, std::abs(mean)))) return std::nullopt;
    // The nearer limit decides. With limits of ±1, mean 0.2 and s 0.2 it is min(0.8, 1.2) / 0.6 =
    // 1.33; a mean outside the limits gives a negative index.
    return std::min(upper - mean, mean - lower) / (3.0 * s);
}

struct LineReport::Data {
    std::size_t records = 0;
    std::size_t tunes = 0;
    std::string first;
    std::string last;
    std::map<std::string, std::map<std::string, std::size_t>> perDay;  // day: station: tunes
    std::set<std::string> stations;
    std::map<std::string, Unit> units;
    // The comparator is a function pointer, so it must be handed over here: a default-constructed
    // one would be null and called at the first lookup.
    std::map<std::string, Setting, decltype(&SettingBefore)> settings{&SettingBefore};
    std::map<std::string, Instrument> instruments;  // by role, resource and *IDN?
};

LineReport::LineReport(LineReportOptions options) : options_(std::move(options)), data_(std::make_unique<Data>()) {}
// Defined here, where Data is complete, because unique_ptr needs the full type to delete it.
LineReport::~LineReport() = default;

void LineReport::Add(const records::Record& r)
{
    // The station is the only filter applied; options_.since is merely printed by Html(), so
    // records are counted whatever their age.
    if (!options_.station.empty() && r.station != options_.station) return;
    Data& d = *data_;
    ++d.records;
    if (d.first.empty() || r.started < d.first) d.first = r.started;
    if (d.last.empty() || r.started > d.last) d.last = r.started;
    // The record count and the time span above take in every kind; from here on only Autotune
    // records whose Open() is false count.
    if (r.kind != records::RecordKind::Autotune || r.Open()) return;
    ++d.tunes;
    // The first ten characters of the start time are the day, in the form the calibration dates
    // are compared with below.
    const std::string day = r.started.substr(0, 10);
    ++d.perDay[day][r.station];
    d.stations.insert(r.station);
    const bool ok = r.outcome == "ok";
    // An empty or "unknown" serial would lump unrelated radios together, so the record's id makes
    // the key, with "#" to set it apart from serials.
    Unit& unit = d.units[r.serial.empty() || r.serial == "unknown" ? "#" + r.id : r.serial];
    unit.serial = r.serial;
    // Tunes added as 10:00 ok, then 09:00 failed, leave firstOk false and lastOk true. On equal
    // start times the one added first stays first and the one added last becomes last, hence <
    // here and >= below.
    if (unit.tunes == 0 || r.started < unit.firstStarted) {
        unit.firstStarted = r.started;
        unit.firstOk = ok;
    }
    if (unit.tunes == 0 || r.started >= unit.lastStarted) {
        unit.lastStarted = r.started;
        unit.lastOk = ok;
    }
    ++unit.tunes;
    unit.stations.insert(r.station);

    for (const records::RecordInstrument& i : r.instruments) {
        // Dates compare as text. A date equal to today is not past yet, and an instrument without
        // a date is passed over.
        if (i.calibrationDue.empty() || i.calibrationDue >= options_.today) continue;
        // The line breaks keep the parts of the key apart, so "ab" + "c" and "a" + "bc" stay two
        // instruments. The due date is not in the key; the row shows that of the latest use
        // recorded here.
        Instrument& kept = d.instruments[i.role + '\n' + i.resource + '\n' + i.idn];
        kept.role = i.role;
        kept.resource = i.resource;
        kept.idn = i.idn;
        if (r.started >= kept.lastUsed) {
            kept.lastUsed = r.started;
            kept.station = r.station;
            kept.due = i.calibrationDue;
        }
        // Measured against the day of the tune, not today: with a date of the 1st, a tune on the
        // 1st is not counted and one on the 2nd is. A listed instrument can therefore show 0.
        if (day > i.calibrationDue) ++kept.usedPast;
    }

    std::vector<SettingDetail> details;
    // By now the tune counts in the yield and the day's tally; an unreadable detail only keeps it
    // out of the settings.
    if (!DetailScanner(r.tuneDetail).Settings(details)) return;
    for (const SettingDetail& s : details) {
        const bool vctcxo = s.maxErrorHz.has_value();
        Setting& setting = d.settings[s.name];
        setting.vctcxo = vctcxo;
        // The bound keeps the cast to int defined and the bin arithmetic in Html() far from
        // overflow. A fraction is cut off towards zero.
        if (s.code && std::isfinite(*s.code) && std::abs(*s.code) < 1e6) {
            const int code = static_cast<int>(*s.code);
            setting.codes.push_back(code);
            // operator[] starts a new day at zero for both sum and count.
            auto& [sum, count] = setting.codeByDay[day];
            sum += code;
            ++count;
        }
        double error = 0.0;
        double tolerance = 0.0;
        if (vctcxo) {
            // Leaves the code counted above but adds no error, so the setting's number of tunes
            // measured does not rise.
            if (!s.measuredErrorHz) continue;
            error = *s.measuredErrorHz;
            tolerance = *s.maxErrorHz;
        } else {
            if (!s.measuredDbm || !s.targetDbm) continue;
            // Signed, negative below the target: 36.8 measured against 37.0 gives -0.2 dB.
            error = *s.measuredDbm - *s.targetDbm;
            tolerance = s.toleranceDb.value_or(0.0);
        }
        if (!std::isfinite(error)) continue;
        setting.errors.push_back(error);
        // `toleranceStarted` begins empty, so the first usable reading passes, and afterwards only
        // one from the same time or later replaces the tolerance.
        if (r.started >= setting.toleranceStarted) {
            setting.toleranceStarted = r.started;
            setting.tolerance = std::abs(tolerance);
        }
    }
}

LineReport::Yield LineReport::Yields() const
{
    Yield y;
    // Add() creates a unit and counts its tune together, so each one here has a first and a last
    // result.
    for (const auto& [key, unit] : data_->units) {
        ++y.units;
        if (unit.lastOk) ++y.passed;
        if (unit.firstOk) ++y.firstPass;
    }
    return y;
}

std::map<std::string, LineReport::SettingFigures> LineReport::Settings() const
{
    // Ordered by plain name, unlike the page, which follows SettingBefore().
    std::map<std::string, SettingFigures> figures;
    for (const auto& [name, s] : data_->settings) {
        SettingFigures& f = figures[name];
        f.tunes = s.errors.size();
        f.meanError = Mean(s.errors);
        f.tolerance = s.tolerance;
        // The errors are already differences from the target, so the limits lie evenly around
        // zero.
        f.cpk = Cpk(s.errors, -s.tolerance, s.tolerance);
    }
    return figures;
}

std::string LineReport::Html() const
{
    const Data& d = *data_;
    // The policy lets the page load nothing and run no script, with inline styles as the one
    // exception; anything added to the page has to be inline markup or go into this style block.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
        "<title>Trelvik line report</title>\n"
        "<style>\n"
        "body{font-family:sans-serif;margin:1.5em;color:#222}\n"
        "table{border-collapse:collapse;margin:0.5em 0 1em}\n"
        "td,th{border:1px solid #bbb;padding:0.2em 0.6em;text-align:left}\n"
        "td.n{text-align:right;font-variant-numeric:tabular-nums}\n"
        ".pass{color:#1a6e1a;font-weight:bold}.fail{color:#b01c1c;font-weight:bold}\n"
        ".charts{display:flex;flex-wrap:wrap;gap:0.5em}\n"
        ".chart text{font-size:11px;fill:#333}.chart .head{font-weight:bold}.chart .axis{stroke:#444}\n"
        ".chart .bar{fill:#2a5db0}.chart .limit{stroke:#b01c1c;stroke-dasharray:4 3}\n"
        ".chart .path{fill:none;stroke:#2a5db0;stroke-width:1.5}.chart circle{fill:#2a5db0}\n"
        "</style>\n</head>\n<body>\n<h1>Line report</h1>\n<table>\n";
    html += "<tr><th>Records from</th>" + Cell(HtmlEscape(options_.source)) + "</tr>\n";
    html += "<tr><th>Since</th>" + Cell(options_.since.empty() ? "all" : HtmlEscape(options_.since)) + "</tr>\n";
    html += "<tr><th>Station</th>" + Cell(options_.station.empty() ? "all" : HtmlEscape(options_.station)) + "</tr>\n";
    html += "<tr><th>Records</th>" + Cell(std::to_string(d.records), true) + "</tr>\n";
    if (d.records != 0) {
        html += "<tr><th>From … to</th>" + Cell(HtmlEscape(d.first) + " … " + HtmlEscape(d.last)) + "</tr>\n";
    }
    html += "<tr><th>Made</th>" + Cell(HtmlEscape(options_.generated)) + "</tr>\n</table>\n";

    const Yield y = Yields();
    html += "<h2>Yield</h2>\n<table>\n<tr><th>Radios tuned</th><th>Tunes</th><th>Ended in tolerance</th><th>Yield</th>"
            "<th>In tolerance at the first tune</th><th>First-pass yield</th></tr>\n<tr>" +
            Cell(std::to_string(y.units), true) + Cell(std::to_string(d.tunes), true) +
            Cell(std::to_string(y.passed), true) + Cell(Percent(y.passed, y.units), true) +
            Cell(std::to_string(y.firstPass), true) + Cell(Percent(y.firstPass, y.units), true) + "</tr>\n</table>\n";
    html += "<p>A radio counts once: its last tune for the yield, its first for the first-pass yield. A tune of a radio "
            "with an unknown serial counts as a radio of its own.</p>\n";

    html += "<h2>Units tuned per day and station</h2>\n";
    if (d.perDay.empty()) {
        html += "<p>No tunes.</p>\n";
    } else {
        html += "<table>\n<tr><th>Day (UTC)</th>";
        // Header and rows both walk d.stations, which keeps the columns aligned; a station without
        // tunes on a day gets a blank cell.
        for (const std::string& station : d.stations) html += "<th>" + HtmlEscape(station) + "</th>";
        html += "<th>All</th></tr>\n";
        for (const auto& [day, byStation] : d.perDay) {
            std::size_t all = 0;
            html += "<tr>" + Cell(HtmlEscape(day));
            for (const std::string& station : d.stations) {
                const auto found = byStation.find(station);
                const std::size_t n = found == byStation.end() ? 0 : found->second;
                all += n;
                html += Cell(n == 0 ? "" : std::to_string(n), true);
            }
            html += Cell(std::to_string(all), true) + "</tr>\n";
        }
        html += "</table>\n";
    }

    html += "<h2>Settings</h2>\n";
    if (d.settings.empty()) html += "<p>No tune measured a setting.</p>\n";
    else {
        html += "<table>\n<tr><th>Setting</th><th>Tunes measured</th><th>Tolerance ±</th><th>Mean error</th>"
                "<th>Standard deviation</th><th>Cpk</th><th>Mean code</th></tr>\n";
        for (const auto& [name, s] : d.settings) {
            const std::string unit = s.vctcxo ? " Hz" : " dB";
            const auto cpk = Cpk(s.errors, -s.tolerance, s.tolerance);
            std::vector<double> codes(s.codes.begin(), s.codes.end());
            // Dashes are chosen by the number of values, because Mean() and StdDev() return 0 for
            // too few and that would read as a result. An index from 1 up to 1.33 gets an empty
            // class and so no colour.
            html += "<tr>" + Cell(HtmlEscape(name)) + Cell(std::to_string(s.errors.size()), true) +
                    Cell(Fixed(s.tolerance, s.vctcxo ? 1 : 2) + unit, true) +
                    Cell(s.errors.empty() ? "—" : Fixed(Mean(s.errors), 3) + unit, true) +
                    Cell(s.errors.size() < 2 ? "—" : Fixed(StdDev(s.errors), 3) + unit, true) +
                    Cell(cpk ? "<span class=\"" + std::string(*cpk >= 1.33 ? "pass" : *cpk < 1.0 ? "fail" : "") +
                                   "\">" + Fixed(*cpk, 2) + "</span>"
                             : "—",
                         true) +
                    Cell(codes.empty() ? "—" : Fixed(Mean(codes), 2), true) + "</tr>\n";
        }
        html += "</table>\n<p>The error is the final reading against the target (power in dB, the reference "
                "oscillator in Hz); Cpk against ± the tolerance of the setting's newest tune. Cpk of 1.33 or more "
                "in green, below 1 in red.</p>\n";
        for (const auto& [name, s] : d.settings) {
            html += "<h3>" + HtmlEscape(name) + "</h3>\n<div class=\"charts\">\n";
            if (!s.codes.empty()) {
                const int low = *std::min_element(s.codes.begin(), s.codes.end());
                const int high = *std::max_element(s.codes.begin(), s.codes.end());
                // Widens the bins just enough to need 64 at most: a range of 63 gives step 1 and
                // 64 bins, a range of 100 gives 164 / 64 = 2 and 51 bins.
                const int step = std::max(1, (high - low + 64) / 64);
                const std::size_t bins = static_cast<std::size_t>((high - low) / step + 1);
                std::vector<std::size_t> counts(bins, 0);
                std::vector<std::string> labels(bins);
                for (std::size_t i = 0; i < bins; ++i) labels[i] = std::to_string(low + static_cast<int>(i) * step);
                // No code is below `low` or above `high`, so the index stays within `bins`.
                for (const int code : s.codes) ++counts[static_cast<std::size_t>((code - low) / step)];
                html += Histogram(name + (s.vctcxo ? ": pot taken" : ": code taken"), counts, labels);
            }
            if (!s.errors.empty()) {
                // 20 bins over twice the tolerance; beyond it in the end bins.
                const double span = s.tolerance > 0 ? 2.0 * s.tolerance
                                                   : std::max(1e-9, *std::max_element(s.errors.begin(), s.errors.end(),
                                                                                      [](double a, double b) {
                                                                                          return std::abs(a) < std::abs(b);
                                                                                      }) * (1.0));
                // With a tolerance of 0.5 the span is 1.0 and a bin is 0.1 wide, running from -1.0
                // to 1.0. An error of 0.23 gives floor(1.23 / 0.1) = 12, the bin labelled with its
                // middle, 0.25.
                const double width = std::abs(span) * 2.0 / 20.0;
                std::vector<std::size_t> counts(20, 0);
                std::vector<std::string> labels(20);
                for (std::size_t i = 0; i < 20; ++i) {
                    labels[i] = Fixed(-std::abs(span) + width * (static_cast<double>(i) + 0.5), 2) + (s.vctcxo ? " Hz" : " dB");
                }
                for (const double e : s.errors) {
                    const double at = std::floor((e + std::abs(span)) / width);
                    // Clamped while still a double, since converting a negative one to size_t is
                    // undefined. An error of 1.7 in that example would be bin 27 and goes into 19.
                    ++counts[static_cast<std::size_t>(std::clamp(at, 0.0, 19.0))];
                }
                std::vector<double> marks;
                // A bin is a fifth of the tolerance and zero lies at 10, so the limits fall 5 bins
                // to either side. Changing the number of bins or the span means changing these
                // too.
                if (s.tolerance > 0) marks = {5.0, 15.0};
                html += Histogram(name + ": final error", counts, labels, marks);
            }
            std::vector<std::pair<std::string, double>> drift;
            // The keys are days as text, so they come out in date order, and a day is entered only
            // along with a code, so the count is not zero. Days without codes leave no gap in the
            // chart.
            for (const auto& [day, sumCount] : s.codeByDay) {
                drift.emplace_back(day, sumCount.first / static_cast<double>(sumCount.second));
            }
            if (!drift.empty()) html += DayLine(name + (s.vctcxo ? ": mean pot by day" : ": mean code by day"), drift);
            html += "</div>\n";
        }
    }

    html += "<h2>Radios tuned more than once</h2>\n";
    // Pointers into the map avoid copying the units; they hold because nothing changes the map
    // while the page is built.
    std::vector<const Unit*> again;
    for (const auto& [key, unit] : d.units) {
        if (unit.tunes > 1) again.push_back(&unit);
    }
    // The most-tuned radios come first; the serial settles ties, so the order does not hang on the
    // sort.
    std::sort(again.begin(), again.end(), [](const Unit* a, const Unit* b) {
        return a->tunes != b->tunes ? a->tunes > b->tunes : a->serial < b->serial;
    });
    if (again.empty()) html += "<p>None.</p>\n";
    else {
        html += "<table>\n<tr><th>Serial</th><th>Tunes</th><th>First</th><th>Last</th><th>Last ended</th>"
                "<th>Stations</th></tr>\n";
        for (const Unit* unit : again) {
            std::string stations;
            // Each name is escaped before joining, so the joined text goes into its cell as it is.
            for (const std::string& s : unit->stations) stations += (stations.empty() ? "" : ", ") + HtmlEscape(s);
            html += "<tr>" + Cell(HtmlEscape(unit->serial)) + Cell(std::to_string(unit->tunes), true) +
                    Cell(HtmlEscape(unit->firstStarted)) + Cell(HtmlEscape(unit->lastStarted)) +
                    Cell(unit->lastOk ? "<span class=\"pass\">in tolerance</span>"
                                      : "<span class=\"fail\">not in tolerance</span>") +
                    Cell(stations) + "</tr>\n";
        }
        html += "</table>\n";
    }

    html += "<h2>Instruments past their calibration date</h2>\n";
    if (d.instruments.empty()) html += "<p>None (as of " + HtmlEscape(options_.today) + ").</p>\n";
    else {
        html += "<table>\n<tr><th>Role</th><th>Resource</th><th>Identity</th><th>Calibration due</th>"
                "<th>Last used</th><th>At station</th><th>Tunes past the date</th></tr>\n";
        // In key order, so the rows are grouped by role and then by resource.
        for (const auto& [key, i] : d.instruments) {
            html += "<tr>" + Cell(HtmlEscape(i.role)) + Cell(HtmlEscape(i.resource)) + Cell(HtmlEscape(i.idn)) +
                    Cell("<span class=\"fail\">" + HtmlEscape(i.due) + "</span>") + Cell(HtmlEscape(i.lastUsed)) +
                    Cell(HtmlEscape(i.station)) + Cell(std::to_string(i.usedPast), true) + "</tr>\n";
        }
        html += "</table>\n";
    }
    html += "</body>\n</html>\n";
    return html;
}

}  // namespace trelvik::cli
