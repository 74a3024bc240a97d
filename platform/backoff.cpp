#include "platform/backoff.hpp"

#include "platform/stop_wait.hpp"

#include <algorithm>

namespace kestrova::platform {

bool Backoff::wait(std::stop_token stop)
{
    const auto pause = pause_;
    pause_ = std::min(pause_ * 2, std::chrono::milliseconds(30'000));
    return sleepFor(pause, std::move(stop));
}

} // namespace kestrova::platform
