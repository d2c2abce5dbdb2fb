#pragma once
// How the window keeps the radio's ledger (records/): one record per READ,
// WRITE, load-and-write and restore, begun before the radio is touched and
// completed after, under the serial the operator gave for the radio. What
// the bench's mode asks when the ledger cannot record: a production bench
// refuses the operation, a service bench goes on with a loud warning.
//
// Threads: a record is begun on the window's thread and completed on the
// job's worker; History reads on the window's thread. One lock serves them
// all, so the ledger's one connection is never used by two at once.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "records/Ledger.h"
#include "storage/BenchDescription.h"

namespace trelvik {

class WindowRecords {
public:
    // `file` empty: the window keeps no records (tests, a view without a
    // data folder).
    explicit WindowRecords(std::filesystem::path file);

    // Records are meant to be kept here: a file is set, and the build has a
    // ledger (the Windows build has none).
    bool Kept();

    struct Begun {
        bool go = true;         // the operation may start
        std::string refusal;    // !go: why (the bench is production and cannot record)
        std::string warning;    // go, but not recorded: why (said once a session)
    };
    // Begins the record of an operation on the radio `serial` at `port`,
    // with the bench's station and mode.
    Begun Begin(records::RecordKind kind, const std::string& serial, const std::string& port,
                const BenchDescription& bench, const std::string& operatorName = {});
    // Fills in the record begun (nothing without one) and writes it.
    void Update(const std::function<void(records::Record&)>& fill);
    // Ends the record begun: its outcome ("ok", "failed"), exit status (0
    // or 1) and words.
    void Complete(const std::string& outcome, const std::string& message);
    // The id of the record begun and not yet completed; empty when none.
    std::string OpenId();
    // Why the record begun could not be written to the end (it stays open
    // in the file); empty when it could. Cleared when taken.
    std::string TakeFailure();

    // The records of `serial`, newest first; nothing and `error` set when
    // the ledger cannot be read.
    std::optional<std::vector<records::Record>> ListFor(const std::string& serial, std::string& error);
    std::optional<records::Record> Find(const std::string& id, std::string& error);

private:
    // Opens the ledger when it is not yet open; false, `error` set, when it
    // cannot be.
    bool Opened(std::string& error);

    std::mutex mutex_;
    std::filesystem::path file_;
    std::unique_ptr<records::Ledger> ledger_;
    records::LedgerFault fault_ = records::LedgerFault::None;
    std::optional<records::Record> current_;
    bool warned_ = false;
    std::string failure_;
};

}  // namespace trelvik
