// The Windows build's ledger: the cross build has no SQLite package, so
// there is no ledger here and every opening says so.

#include "records/Ledger.h"

namespace trelvik::records {

LedgerOpen OpenLedger(const std::filesystem::path& /*file*/, LedgerAccess /*access*/)
{
    LedgerOpen open;
    open.fault = LedgerFault::Unavailable;
    open.error = "The radio's ledger is not available in this build of Trelvik for Windows (it has no SQLite): "
                 "operations are not recorded.";
    return open;
}

}  // namespace trelvik::records
