// The Windows build's server sync: the cross build has no libpq package, so
// there is no line's server here and every sync says so.

#include "records/ServerSync.h"

namespace trelvik::records {
namespace {
constexpr const char* kUnavailable =
    "Sending records to a line's server is not available in this build of Trelvik for Windows (it has no libpq): "
    "the records stay on this bench.";
}

SyncResult SyncToServer(Ledger& ledger, const std::string& /*connection*/, const SyncOptions& /*options*/)
{
    SyncResult result;
    result.fault = SyncFault::Unavailable;
    result.error = kUnavailable;
    std::string error;
    result.waiting = ledger.WaitingCount(error).value_or(-1);
    return result;
}

ServerRecords ListFromServer(const std::string& /*connection*/, const RecordFilter& /*filter*/,
                             const std::function<bool()>& /*stop*/)
{
    ServerRecords result;
    result.fault = SyncFault::Unavailable;
    result.error = kUnavailable;
    return result;
}

}  // namespace trelvik::records
