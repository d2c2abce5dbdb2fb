#pragma once
// Line speeds without a Bnnn constant (76800 is one). Kept apart from
// <termios.h>: the kernel's termios2 header redefines struct termios, so only
// LineSpeed.cpp may include it.

namespace trelvik {

// Sets input and output speed to `baud` through TCGETS2/TCSETS2 with BOTHER,
// leaving every other line setting as it is. False with errno set on failure.
bool SetCustomLineSpeed(int fd, unsigned baud);

}  // namespace trelvik
