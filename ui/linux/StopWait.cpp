/*
 * Blocks in the condition variable's own stop-aware wait, so a stop request wakes it directly.
 */
#include "ui/StopWait.h"

namespace trelvik {

void WaitUntilOrStopped(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                        const std::stop_token& stop, const std::function<bool()>& done)
{
    cv.wait(lock, stop, done);
}

}  // namespace trelvik
