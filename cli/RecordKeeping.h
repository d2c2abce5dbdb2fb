#pragma once
// How trelvik-cli keeps the radio's ledger (records/) for the commands that
// touch a radio: the serial as the bench's mode asks, the record begun
// before the radio is touched and completed after, and what is said when
// the ledger cannot record (a production bench refuses; a service bench
// goes on with a loud warning).

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "model/BlockFile.h"
#include "records/BlockText.h"
#include "records/BackgroundSync.h"
#include "records/Ledger.h"
#include "storage/BenchDescription.h"

namespace trelvik::cli {

// The global options that name the radio and who works on it.
struct RecordOptions {
    std::optional<std::string> serial;
    std::optional<std::string> station;
    std::optional<std::string> operatorName;
    bool demo = false;  // --demo records into demo-records.sqlite
};

// "--serial", "--station", "--operator": the options every radio command
// takes; nothing, or why the value cannot be used (records/Ledger.h).
using records::CheckRecordValue;

// The ledger file of a run: records.sqlite, or for --demo demo-records.sqlite.
std::filesystem::path LedgerFileFor(bool demo);

class RecordKeeper {
public:
    RecordKeeper(RecordOptions options, std::ostream& err);
    // Waits at most records::kExitSyncBound for the send to the line's
    // server that followed the operation, then says on standard error how
    // many records wait, when some do.
    ~RecordKeeper();
    RecordKeeper(const RecordKeeper&) = delete;
    RecordKeeper& operator=(const RecordKeeper&) = delete;

    struct Refusal {
        int status;
        std::string words;
    };
    // Before anything goes to the radio: the serial, the ledger, the record
    // begun. A refusal means nothing may be sent.
    std::optional<Refusal> Begin(records::RecordKind kind, bool serialRequired = false);

    // The bench's calibration due dates of the instruments a tune uses
    // (roles), against `today` ("YYYY-MM-DD"): each one past its date is
    // warned of; a production bench refuses then, naming it and the date.
    std::optional<Refusal> CheckCalibration(const std::vector<BenchRole>& roles, const std::string& today);
    // "YYYY-MM-DD" in local time.
    static std::string Today();

    // The record, to fill in as the operation goes.
    records::Record& Current() { return record_; }
    // Writes what the record holds now (warns when it cannot).
    void Save();
    // Ends the record: its outcome, exit status and words, then writes it.
    void Complete(const std::string& outcome, int exitStatus, const std::string& message);

    bool Recording() const { return ledger_ != nullptr; }
    const std::string& Serial() const { return record_.serial; }
    // The serial as a file name's first part: letters, digits, '.', '-', '_'.
    std::string FileName() const;
    const BenchDescription& Bench() const { return bench_; }
    bool Production() const { return bench_.mode == BenchMode::Production; }
    // What --json adds: the record's id and serial, or why it was not recorded.
    void PutJson(nlohmann::ordered_json& json) const;

private:
    void Warn(const std::string& why);
    void EndSync();

    RecordOptions options_;
    std::ostream& err_;
    BenchDescription bench_;
    std::unique_ptr<records::Ledger> ledger_;
    records::Record record_;
    bool begun_ = false;
    std::string notRecorded_;
    // The bench names a line's server: its records go there in the
    // background, from the record's beginning on.
    std::unique_ptr<records::BackgroundSync> sync_;
};

}  // namespace trelvik::cli

namespace trelvik::cli {

// A block as the ledger keeps it (records/BlockText.h).
using records::BlockFromRecordHex;
using records::RecordHex;

}  // namespace trelvik::cli
