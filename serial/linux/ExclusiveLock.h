#pragma once
// Taking a device node for this program alone. Two locks, because neither is
// enough on its own: TIOCEXCL keeps other users' opens out but not root's;
// the advisory flock keeps out a second copy of the tool, root included.

namespace trelvik {

// flock(LOCK_EX | LOCK_NB). False with errno set (EWOULDBLOCK: held).
bool LockForThisProgram(int fd);
// TIOCEXCL: further opens of the tty fail with EBUSY. False with errno set.
bool SetExclusiveMode(int fd);

}  // namespace trelvik
