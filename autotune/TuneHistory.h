#pragma once
// What the units tuned before on the same tuning profile say of the next:
// per power setting, the code each took and the curve points its readings
// drew. From them a prior for the search (where the target typically is,
// and how steep the curve is there) and a check of a new unit's first
// reading against what the others predict at that code.
//
// TuneHistory is the source: the radio's ledger (LedgerHistory, the tunes
// it recorded), or where there is none the JSON reports kept in the reports
// folder (ReportFolderHistory).

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "autotune/Search.h"
#include "autotune/TuningProfile.h"
#include "records/Ledger.h"

namespace trelvik::autotune {

// One power setting as a unit tuned before ended it.
struct PastSetting {
    SettingEnd end = SettingEnd::InTolerance;
    int after = 0;                       // the code taken
    std::vector<PowerReading> readings;  // in the order taken
};

class TuneHistory {
public:
    virtual ~TuneHistory() = default;
    // The power setting `setting` (F1-low ... F5-high) of the units tuned
    // before with the profile the history was made for, oldest first.
    virtual std::vector<PastSetting> Past(const std::string& setting) const = 0;
};

// A history kept in memory (a run of several units, a test).
class MemoryHistory final : public TuneHistory {
public:
    void Add(const std::string& setting, PastSetting past) { past_[setting].push_back(std::move(past)); }
    std::vector<PastSetting> Past(const std::string& setting) const override;

private:
    std::map<std::string, std::vector<PastSetting>> past_;
};

// The JSON reports (autotune-*.json) in a folder, the newest `newest` of
// them, of tunes made with a profile of the same name and, per setting, the
// same target and test frequency. Files that are no report are passed over.
class ReportFolderHistory final : public TuneHistory {
public:
    ReportFolderHistory(const std::filesystem::path& folder, const TuningProfile& profile, std::size_t newest = 200);
    std::vector<PastSetting> Past(const std::string& setting) const override { return memory_.Past(setting); }
    std::size_t Reports() const { return reports_; }  // the reports the history came from

private:
    MemoryHistory memory_;
    std::size_t reports_ = 0;
};

// The tunes the radio's ledger recorded (records of kind autotune), the
// newest `newest` of them, made with a tuning profile of the same content
// (its name, targets, tolerances and limits, however its file was laid
// out) and, per setting, the same target and test frequency. A record whose
// report cannot be read is passed over; a ledger that fails leaves the
// history with what it read before (Error() says why).
class LedgerHistory final : public TuneHistory {
public:
    LedgerHistory(records::Ledger& ledger, const TuningProfile& profile, std::size_t newest = 200);
    std::vector<PastSetting> Past(const std::string& setting) const override { return memory_.Past(setting); }
    std::size_t Tunes() const { return tunes_; }  // the records the history came from
    const std::string& Error() const { return error_; }

private:
    MemoryHistory memory_;
    std::size_t tunes_ = 0;
    std::string error_;
};

// The prior of a setting with `targetDbm` from the units before: none
// without one unit that met the target.
std::optional<PowerPrior> PriorFrom(const std::vector<PastSetting>& past, double targetDbm);

// A unit's first reading against what the units before predict at its code.
struct HistoryCheck {
    std::size_t units = 0;      // the units the prediction came from
    int code = 0;               // the first reading's code
    double firstDbm = 0.0;      // what it read (-infinity: no carrier)
    double predictedDbm = 0.0;  // the middle of the units' predictions
    double lowDbm = 0.0;        // their lowest and highest
    double highDbm = 0.0;
    // Outside the predictions by more than their spread (and more than the
    // tolerance): a unit unlike the others.
    bool unlikeOthers = false;
};
// Needs three units before whose readings reach the code; none otherwise.
std::optional<HistoryCheck> CheckAgainstHistory(const std::vector<PastSetting>& past, const PowerReading& first,
                                                double toleranceDb);

// "F1-low: first reading 0.91 W at code 30, where the 12 units before give 0.98-1.03 W"
std::string DescribeHistoryCheck(const HistoryCheck& check);

}  // namespace trelvik::autotune
