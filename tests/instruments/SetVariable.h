#pragma once
// Sets a variable in this process's environment (the platform's call).

namespace trelvik::testing {
void SetVariable(const char* name, const char* value);
}
