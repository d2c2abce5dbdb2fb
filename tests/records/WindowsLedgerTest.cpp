// The Windows build has no ledger and no line's server, and says so in
// words a user can act on.

#include <gtest/gtest.h>

#include "records/Ledger.h"
#include "records/ServerSync.h"

namespace trelvik::records {
namespace {

TEST(WindowsLedger, EveryOpeningSaysTheLedgerIsUnavailableInThisBuild)
{
    const LedgerOpen open = OpenLedger(LedgerFile());
    EXPECT_EQ(open.ledger, nullptr);
    EXPECT_EQ(open.fault, LedgerFault::Unavailable);
    EXPECT_NE(open.error.find("not available in this build"), std::string::npos) << open.error;
}

TEST(WindowsLedger, TheLineServerIsUnavailableInThisBuild)
{
    const ServerRecords listed = ListFromServer("postgresql://trelvik@line-db/trelvik", {});
    EXPECT_EQ(listed.fault, SyncFault::Unavailable);
    EXPECT_TRUE(listed.records.empty());
    EXPECT_NE(listed.error.find("not available in this build"), std::string::npos) << listed.error;
}

}  // namespace
}  // namespace trelvik::records
