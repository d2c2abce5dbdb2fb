/*
 * Keeps at most one open record and writes it through a ledger that is opened on first need. Begin
 * sets current_, Update and Complete change that copy and write it out, and a failed write drops
 * both record and ledger, leaving the reason for TakeFailure. The methods that touch this state
 * take mutex_; Opened expects its caller to hold it.
 */
#include "ui/WindowRecords.h"

#include <utility>

#include "version/Version.h"

namespace trelvik {

WindowRecords::WindowRecords(std::filesystem::path file) : file_(std::move(file)) {}

bool WindowRecords::Opened(std::string& error)
{
    if (ledger_) return true;
    if (file_.empty()) {
        error = "This window keeps no records.";
        return false;
    }
    records::LedgerOpen open = records::OpenLedger(file_);
    // A failed open leaves ledger_ null, so the next call tries again; fault_ keeps the result of
    // the latest try.
    fault_ = open.fault;
    error = open.error;
    ledger_ = std::move(open.ledger);
    return ledger_ != nullptr;
}

// Tries to open the ledger, since only the attempt shows whether the build has one. Any fault
// other than Unavailable still counts as kept.
bool WindowRecords::Kept()
{
    std::lock_guard lock(mutex_);
    if (file_.empty()) return false;
    std::string ignored;
    Opened(ignored);
    return fault_ != records::LedgerFault::Unavailable;
}

WindowRecords::Begun WindowRecords::Begin(records::RecordKind kind, const std::string& serial, const std::string& port,
                                          const BenchDescription& bench, const std::string& operatorName)
{
    std::lock_guard lock(mutex_);
    // A record left uncompleted is dropped even if this Begin fails, so a later Update cannot
    // write to the wrong one.
    current_.reset();
    Begun begun;
    if (file_.empty()) return begun;
    records::Record record;
    record.kind = kind;
    record.serial = serial.empty() ? "unknown" : serial;
    record.toolVersion = TRELVIK_VERSION;
    record.station = bench.station.empty() ? records::DefaultStation() : bench.station;
    record.operatorName = operatorName.empty() ? records::DefaultOperator() : operatorName;
    record.port = port;
    std::string why;
    if (Opened(why)) {
        if (ledger_->Begin(record, why)) {
            current_ = std::move(record);
            return begun;
        }
        // Opened again at the next operation: the fault may have passed.
        ledger_.reset();
    }
    // Reached when either the open or the ledger's Begin failed, with that step's reason in `why`.
    if (bench.mode == BenchMode::Production) {
        begun.go = false;
        begun.refusal = why;
    } else if (fault_ == records::LedgerFault::Unavailable) {
        // A build without a ledger (Windows): File > History says so; a
        // service bench is not warned at every session's first READ.
    } else if (!warned_) {
        warned_ = true;
        begun.warning = why;
    }
    return begun;
}

void WindowRecords::Update(const std::function<void(records::Record&)>& fill)
{
    std::lock_guard lock(mutex_);
    if (!current_ || !ledger_) return;
    // `fill` runs under mutex_, so it must not call back into this object.
    fill(*current_);
    std::string why;
    if (!ledger_->Update(*current_, why)) {
        // The record stays open in the file, as it was last written.
        failure_ = why + " The record " + current_->id + " stays open.";
        // Without a record, further Updates do nothing; without a ledger, the next Opened opens it
        // afresh.
        current_.reset();
        ledger_.reset();
    }
}

void WindowRecords::Complete(const std::string& outcome, const std::string& message)
{
    // Update takes and frees mutex_ itself, so the lock below comes only afterwards: std::mutex
    // cannot be locked twice by one thread.
    Update([&](records::Record& r) {
        r.ended = records::UtcNow();
        r.outcome = outcome;
        r.exitStatus = outcome == "ok" ? 0 : 1;
        r.message = message;
    });
    std::lock_guard lock(mutex_);
    current_.reset();
}

std::string WindowRecords::OpenId()
{
    std::lock_guard lock(mutex_);
    return current_ ? current_->id : std::string();
}

std::string WindowRecords::TakeFailure()
{
    std::lock_guard lock(mutex_);
    return std::exchange(failure_, std::string());
}

std::optional<std::vector<records::Record>> WindowRecords::ListFor(const std::string& serial, std::string& error)
{
    std::lock_guard lock(mutex_);
    if (!Opened(error)) return std::nullopt;
    records::RecordFilter filter;
    filter.serial = serial;
    filter.withTune = false;
    std::vector<records::Record> list = ledger_->List(filter, error);
    // An empty list without an error is a valid answer, distinct from nullopt.
    if (!error.empty()) return std::nullopt;
    return list;
}

std::optional<records::Record> WindowRecords::Find(const std::string& id, std::string& error)
{
    std::lock_guard lock(mutex_);
    if (!Opened(error)) return std::nullopt;
    return ledger_->Find(id, error);
}

}  // namespace trelvik
