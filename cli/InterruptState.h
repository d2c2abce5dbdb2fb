#pragma once
// The interruptions' state, shared by the portable half (Interrupts.cpp) and
// the platform's half that takes them (linux/, windows/).

#include <string>

#include "cli/Interrupts.h"

namespace trelvik::cli {

// Records `what` and runs the action when it is the first interruption;
// false for any later one.
bool NoteFirstInterruption(const Interruption& what);

// The last words the command left, for a second interruption; none while
// they are being changed (waiting at most 100 ms), rather than wait.
void LastWords(std::string& forStandardOutput, std::string& forStandardError);

}  // namespace trelvik::cli
