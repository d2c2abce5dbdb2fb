#pragma once
// The line report: one self-contained HTML page (no script, no style or
// image from outside; every text from a record escaped; charts as inline
// SVG) over the records of a bench's ledger or of the line's server. Units
// tuned per day and station, yield and first-pass yield, for each setting
// the codes taken and the final error against the target with its Cpk
// against the tolerance, the drift of each setting's mean code by day, the
// radios tuned more than once, the instruments past their calibration date.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/Ledger.h"

namespace trelvik::cli {

struct LineReportOptions {
    std::string source = {};   // where the records came from, for the page's head
    std::string since = {};    // as given (empty: all)
    std::string station = {};  // only this station's records (empty: all)
    std::string today = {};    // "YYYY-MM-DD": calibration dates before it are past
    std::string generated = {};  // when the page was made (UTC text)
};

// Capability index of a process: min(USL - mean, mean - LSL) / (3 s), s the
// sample standard deviation. Nothing with fewer than two values or no spread.
std::optional<double> Cpk(const std::vector<double>& values, double lower, double upper);

class LineReport {
public:
    explicit LineReport(LineReportOptions options);
    ~LineReport();
    LineReport(const LineReport&) = delete;
    LineReport& operator=(const LineReport&) = delete;

    // One record (any kind; only tunes count towards yield and settings).
    // Records of another station than options.station are passed over.
    void Add(const records::Record& record);
    std::string Html() const;

    // The figures the page shows, for tests and the benchmark.
    struct Yield {
        std::size_t units = 0;      // radios tuned (an unknown serial: each tune its own unit)
        std::size_t passed = 0;     // whose last tune ended ok
        std::size_t firstPass = 0;  // whose first tune ended ok
    };
    Yield Yields() const;
    struct SettingFigures {
        std::size_t tunes = 0;       // tunes that measured this setting
        double meanError = 0.0;      // dB (power) or Hz (vctcxo)
        double tolerance = 0.0;      // ± around the target, from the newest tune
        std::optional<double> cpk;
    };
    std::map<std::string, SettingFigures> Settings() const;

private:
    struct Data;
    LineReportOptions options_;
    std::unique_ptr<Data> data_;
};

}  // namespace trelvik::cli
