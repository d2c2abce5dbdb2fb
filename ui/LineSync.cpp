// The line's server fed from the window: when the bench file names
// records.server, the bench's records go there in the background (on the
// sync's own thread, records/BackgroundSync.h) from the window's start and
// after each job, and the line below the buttons says how many wait. No job
// waits for the server.

#include <string>

#include "storage/BenchDescription.h"
#include "ui/CQuorbelDlg.h"

namespace trelvik {
namespace {

std::string Why(records::SyncFault fault)
{
    switch (fault) {
    case records::SyncFault::None: return "";
    case records::SyncFault::Unavailable: return " (not in this build)";
    case records::SyncFault::BadServer: return " (its connection string cannot be used)";
    case records::SyncFault::Unreachable: return " (it cannot be reached)";
    case records::SyncFault::Refused: return " (it refused the login)";
    case records::SyncFault::NewerSchema: return " (its schema is newer than this Trelvik)";
    case records::SyncFault::Server: return " (it failed)";
    case records::SyncFault::Ledger: return " (the ledger cannot be read)";
    case records::SyncFault::Rejected: return " (it refused a record)";
    case records::SyncFault::Stopped: return "";
    }
    return "";
}

}  // namespace

// "3 records wait for the line's server (it cannot be reached)." or nothing.
std::string LineServerWords(const records::BackgroundSync::State& state)
{
    if (state.waiting <= 0) return "";
    return std::to_string(state.waiting) + (state.waiting == 1 ? " record waits" : " records wait") +
           " for the line's server" + Why(state.fault) + ".";
}

void CQuorbelDlg::StartLineSync()
{
    if (settings.ledgerFile.empty() || settings.benchFile.empty()) return;
    const std::string server = LoadBenchDescription(settings.benchFile).recordsServer;
    if (server.empty()) return;
    lineSync = std::make_unique<records::BackgroundSync>(
        settings.ledgerFile, server, [this](const records::BackgroundSync::State& state) {
            // Enabled only while it says something, as the live reading.
            PostToWindow([this, line = LineServerWords(state)] {
                view.SetControlText(ids::LineServerStatus, line);
                view.EnableControl(ids::LineServerStatus, !line.empty());
            });
        });
}

}  // namespace trelvik
