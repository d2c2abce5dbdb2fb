#pragma once
// Reads a tty's speed the way the kernel keeps it (termios2), independent of
// the code under test. Kept apart from <termios.h>, which clashes with the
// kernel's header.

namespace trelvik::test {

struct LineSpeedReading {
    bool ok = false;
    bool customSpeed = false;  // BOTHER for both directions
    unsigned inputSpeed = 0;
    unsigned outputSpeed = 0;
};

LineSpeedReading ReadLineSpeed(int fd);

}  // namespace trelvik::test
