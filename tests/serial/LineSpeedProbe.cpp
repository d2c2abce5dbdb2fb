/*
 * Asks the kernel for a tty's settings with one ioctl; if that fails, the reading keeps its
 * defaults, so ok stays false.
 */
#include "LineSpeedProbe.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace trelvik::test {

LineSpeedReading ReadLineSpeed(int fd)
{
    struct termios2 settings {};
    LineSpeedReading reading;
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        return reading;
    }
    reading.ok = true;
    // Input speed bits of zero do not count as custom.
    reading.customSpeed = (settings.c_cflag & CBAUD) == BOTHER && ((settings.c_cflag >> IBSHIFT) & CBAUD) == BOTHER;
    reading.inputSpeed = settings.c_ispeed;
    reading.outputSpeed = settings.c_ospeed;
    return reading;
}

}  // namespace trelvik::test
