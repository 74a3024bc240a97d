#include "platform/stop_wait.hpp"

#include <condition_variable>
#include <mutex>

namespace kestrova::platform {

// Nothing notifies these condition variables: only the stop request (or the time limit) wakes them.

bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

void sleepUntilStopped(std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait(lock, stop, [] { return false; });
}

} // namespace kestrova::platform
