// The host's name and the user's login name on Windows.

#include <cstdlib>

#include "records/Ledger.h"

namespace trelvik::records {

std::string DefaultStation()
{
    const char* name = std::getenv("COMPUTERNAME");
    return name != nullptr && *name != '\0' ? name : "unknown";
}

std::string DefaultOperator()
{
    const char* user = std::getenv("USERNAME");
    return user != nullptr && *user != '\0' ? user : "unknown";
}

}  // namespace trelvik::records
