#include "agent/tunnel/backoff.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace kestrova {

bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

bool Backoff::wait(std::stop_token stop)
{
    const auto pause = pause_;
    pause_ = std::min(pause_ * 2, std::chrono::milliseconds(30'000));
    return sleepFor(pause, stop);
}

} // namespace kestrova
