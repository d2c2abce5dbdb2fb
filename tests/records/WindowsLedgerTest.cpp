// The Windows build has no ledger, and says so in words a user can act on.

#include <gtest/gtest.h>

#include "records/Ledger.h"

namespace trelvik::records {
namespace {

TEST(WindowsLedger, EveryOpeningSaysTheLedgerIsUnavailableInThisBuild)
{
    const LedgerOpen open = OpenLedger(LedgerFile());
    EXPECT_EQ(open.ledger, nullptr);
    EXPECT_EQ(open.fault, LedgerFault::Unavailable);
    EXPECT_NE(open.error.find("not available in this build"), std::string::npos) << open.error;
}

}  // namespace
}  // namespace trelvik::records
