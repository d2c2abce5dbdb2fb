/*
 * Sets an environment variable of this process, replacing any earlier value.
 */
#include "tests/instruments/SetVariable.h"

#include <cstdlib>

namespace trelvik::testing {
void SetVariable(const char* name, const char* value) { ::setenv(name, value, 1); }
}  // namespace trelvik::testing
