/*
 * Keeps one ledger record in step with one radio operation. Begin settles serial, station and
 * operator, opens the ledger and writes the record; the caller then fills record_ through Current,
 * Save rewrites it, and Complete stamps the end and asks the background sync to send it. Begin has
 * to come first, because Save does nothing until a record has begun. The bench's mode decides what
 * a ledger failure in Begin means: a refusal in production, otherwise a single warning kept in
 * notRecorded_, which PutJson also reports.
 */
#include "cli/RecordKeeping.h"

#include <chrono>
#include <ctime>

#include "cli/CliRun.h"
#include "model/ShownText.h"
#include "storage/BackupStore.h"
#include "version/Version.h"

namespace trelvik::cli {

std::filesystem::path LedgerFileFor(bool demo)
{
    const std::filesystem::path file = records::LedgerFile();
    return demo ? file.parent_path() / "demo-records.sqlite" : file;
}

// The bench description is read once here, so the mode and the server stay the same for the
// keeper's life. err is held by reference and the destructor may write to it, so the stream has to
// outlive the keeper.
RecordKeeper::RecordKeeper(RecordOptions options, std::ostream& err)
    : options_(std::move(options)), err_(err), bench_(LoadBenchDescription(BenchFile()))
{
}

std::optional<RecordKeeper::Refusal> RecordKeeper::Begin(records::RecordKind kind, bool serialRequired)
{
    record_.kind = kind;
    record_.toolVersion = TRELVIK_VERSION;
    record_.station = options_.station.value_or(bench_.station.empty() ? records::DefaultStation() : bench_.station);
    record_.operatorName = options_.operatorName.value_or(records::DefaultOperator());
    // A given serial is used in either mode; "unknown" is stored only on a bench outside
    // production, when the command does not require one.
    if (options_.serial) {
        record_.serial = *options_.serial;
    } else if (Production() || serialRequired) {
        return Refusal{kBadUsage, std::string(serialRequired ? "the radio's serial is needed here"
                                                             : "this bench records every radio by its serial "
                                                               "(mode production)") +
                                      ": give --serial SN. Nothing was sent to the radio."};
    } else {
        record_.serial = "unknown";
    }
    records::LedgerOpen open = records::OpenLedger(LedgerFileFor(options_.demo));
    std::string why = open.error;
    if (open.ledger) {
        ledger_ = std::move(open.ledger);
        if (ledger_->Begin(record_, why)) {
            begun_ = true;
            if (!bench_.recordsServer.empty()) {
                sync_ = std::make_unique<records::BackgroundSync>(LedgerFileFor(options_.demo), bench_.recordsServer);
            }
            return std::nullopt;
        }
        // Dropping the ledger makes Recording() false and turns later calls of Save into no-ops.
        ledger_.reset();
    }
    if (Production()) {
        // Set directly instead of through Warn: the refusal already carries the words, and PutJson
        // still finds the reason.
        notRecorded_ = why;
        return Refusal{kNotRecorded, why + "\nThis bench records every operation (mode production): nothing was sent "
                                           "to the radio."};
    }
    Warn(why);
    return std::nullopt;
}

RecordKeeper::~RecordKeeper() { EndSync(); }

void RecordKeeper::EndSync()
{
    if (!sync_) return;
    const bool idle = sync_->WaitIdle(records::kExitSyncBound);
    const records::BackgroundSync::State state = sync_->Current();
    std::int64_t waiting = state.waiting;
    // The sync's own count may be stale while it is still busy, so the ledger is asked; -1 stands
    // for a count that could not be read and prints as "Records wait".
    if (!idle && ledger_) {
        std::string error;
        waiting = ledger_->WaitingCount(error).value_or(-1);
    }
    sync_.reset();  // a send still under way is stopped; its record waits
    if (waiting == 0 || (idle && state.fault == records::SyncFault::None)) return;
    const std::string count = waiting < 0 ? "Records" : std::to_string(waiting) + (waiting == 1 ? " record" : " records");
    const std::string why = !idle ? "the line's server did not take them within " +
                                        std::to_string(records::kExitSyncBound.count() / 1000) + " s"
                                  : state.error;
    err_ << "trelvik-cli: " << count << (waiting == 1 ? " waits" : " wait")
         << " on this bench for the line's server (" << ShownText(why)
         << "); they go with the next operation or 'trelvik-cli records sync'.\n"
         << std::flush;
}

std::optional<RecordKeeper::Refusal> RecordKeeper::CheckCalibration(const std::vector<BenchRole>& roles,
                                                                     const std::string& today)
{
    std::string past;
    for (const BenchRole role : roles) {
        const BenchInstrument& instrument = bench_[role];
        const std::string& due = bench_.CalibrationDue(role);
        // Dates in this form sort as text in date order. With due 2026-03-01 the instrument still
        // passes on 2026-03-01 and is warned of from 2026-03-02.
        if (due.empty() || due >= today) continue;
        const std::string words = "The " + std::string(BenchRoleName(role)) +
                                  (instrument.resource.empty() ? "" : " (" + instrument.resource + ")") +
                                  " is past its calibration due date, " + due + ".";
        err_ << "trelvik-cli: WARNING: " << words << "\n" << std::flush;
        past += (past.empty() ? "" : "\n") + words;
    }
    if (past.empty() || !Production()) return std::nullopt;
    return Refusal{kGuardRefused, past + "\nThis bench tunes only with calibrated instruments (mode production): "
                                         "nothing was sent to the radio."};
}

std::string RecordKeeper::Today()
{
    const std::tm local = LocalTime(std::chrono::system_clock::now());
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

void RecordKeeper::Warn(const std::string& why)
{
    if (!notRecorded_.empty()) return;  // said once
    notRecorded_ = why;
    err_ << "trelvik-cli: WARNING: THIS OPERATION IS NOT RECORDED in the radio's ledger.\n"
         << "trelvik-cli: " << why << "\n"
         << std::flush;
}

void RecordKeeper::Save()
{
    if (!ledger_ || !begun_) return;
    std::string why;
    if (!ledger_->Update(record_, why)) {
        // After one failed write the ledger is given up, so a later Save returns at once; record_
        // stays in memory, which is why its id can still be named.
        ledger_.reset();
        Warn(why + " The record " + record_.id + " stays open.");
    }
}

void RecordKeeper::Complete(const std::string& outcome, int exitStatus, const std::string& message)
{
    record_.ended = records::UtcNow();
    record_.outcome = outcome;
    record_.exitStatus = exitStatus;
    record_.message = message;
    Save();
    // Asked after Save, so that the sync finds the finished record in the file.
    if (sync_) sync_->Request();
}

std::string RecordKeeper::FileName() const
{
    return records::SerialFileName(record_.serial);
}

void RecordKeeper::PutJson(nlohmann::ordered_json& json) const
{
    if (!record_.serial.empty()) json["serial"] = record_.serial;
    if (begun_ && ledger_) json["record"] = record_.id;
    if (!notRecorded_.empty()) json["record_error"] = notRecorded_;
}

}  // namespace trelvik::cli

