#include "ui/StopWait.h"

#include <chrono>

namespace trelvik {

// The stop token is looked at between short waits rather than through a stop
// callback: this runtime's stop callbacks wait on atomics, whose waits can
// miss their wake-up with the mingw-w64 GCC 12 runtime.
void WaitUntilOrStopped(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                        const std::stop_token& stop, const std::function<bool()>& done)
{
    while (!done() && !stop.stop_requested()) cv.wait_for(lock, std::chrono::milliseconds(10));
}

}  // namespace trelvik
