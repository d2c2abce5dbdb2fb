#pragma once
// The words that tell the user what became of the radio's port: why it could
// not be opened and what to do about it, and which read or write failed. The
// serial layer only says what happened (OpenFailure, PortFailure).

#include <string>

#include "serial/SerialLink.h"

namespace trelvik {

// "No device detected...", with a second paragraph naming the reason and
// the fix when there is one to tell.
std::string NoDeviceMessage(const OpenFailure& failure);
// That second paragraph alone (what happened and what to do); empty for None.
std::string OpenFailureExplanation(const OpenFailure& failure);

// "WARNING:  ReadFile() Failed with the following error: \n...\nPort: 3\n"
std::string PortFailureText(const PortFailure& failure);

}  // namespace trelvik
