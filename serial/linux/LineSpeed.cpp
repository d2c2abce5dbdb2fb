#include "serial/linux/LineSpeed.h"

// Only the kernel's own termios definitions here: glibc's <termios.h> knows
// neither termios2 nor BOTHER, and the two headers cannot share a file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace trelvik {

bool SetCustomLineSpeed(int fd, unsigned baud)
{
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) {
        return false;
    }
    settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &settings) == 0;
}

}  // namespace trelvik
