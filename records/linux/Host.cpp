// The host's name and the user's login name on Linux.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "records/Ledger.h"

namespace trelvik::records {

std::string DefaultStation()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
    return name;
}

std::string DefaultOperator()
{
    // The account the program runs as, not a variable any script may set.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr && *entry->pw_name) {
        return entry->pw_name;
    }
    const char* user = std::getenv("USER");
    return user != nullptr && *user != '\0' ? user : "unknown";
}

}  // namespace trelvik::records
