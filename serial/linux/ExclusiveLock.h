#pragma once
// Taking a device node for this program alone. Two locks, because neither is
// enough on its own: TIOCEXCL keeps other users' opens out but not root's;
// the advisory flock keeps out a second copy of the tool, root included.

namespace trelvik {

// flock(LOCK_EX | LOCK_NB). False with errno set (EWOULDBLOCK: held).
bool LockForThisProgram(int fd);
// TIOCEXCL: further opens of the tty fail with EBUSY. False with errno set.
bool SetExclusiveMode(int fd);
// TIOCNXCL, before every close: the mode belongs to the tty, not to the
// descriptor, and would otherwise outlast the opening for as long as anything
// else holds the tty open (a simulated radio always does), shutting out every
// user but root.
void ClearExclusiveMode(int fd);

}  // namespace trelvik
