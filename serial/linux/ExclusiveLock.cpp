/*
 * Claims an open tty through flock and exclusive-mode ioctls.
 */
#include "serial/linux/ExclusiveLock.h"

#include <sys/file.h>
#include <sys/ioctl.h>

namespace trelvik {

bool LockForThisProgram(int fd)
{
    // Without LOCK_NB this would wait for the holder.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool SetExclusiveMode(int fd)
{
    return ::ioctl(fd, TIOCEXCL) == 0;
}

// Failure goes unreported but may overwrite errno.
void ClearExclusiveMode(int fd)
{
    ::ioctl(fd, TIOCNXCL);
}

}  // namespace trelvik
