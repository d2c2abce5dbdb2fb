#pragma once
// A condition variable's wait that a stop token also ends. The platform's
// own way is in the file the build picks (linux/, windows/).

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace trelvik {

// Waits under `lock` until `done()` holds or `stop` is requested, whichever
// comes first.
void WaitUntilOrStopped(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                        const std::stop_token& stop, const std::function<bool()>& done);

}  // namespace trelvik
