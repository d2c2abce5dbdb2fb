/*
 * Sets an environment variable of this process; an empty value removes it.
 */
#include "tests/instruments/SetVariable.h"

#include <cstdlib>

namespace trelvik::testing {
void SetVariable(const char* name, const char* value) { ::_putenv_s(name, value); }
}  // namespace trelvik::testing
