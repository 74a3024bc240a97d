#include "platform/backoff.hpp"

#include "platform/stop_wait.hpp"

#include <algorithm>

namespace kestrova::platform {

bool Backoff::wait(std::stop_token stop) { return sleepFor(next(), std::move(stop)); }

std::chrono::milliseconds Backoff::next()
{
    const auto pause = pause_;
    pause_ = std::min(pause_ * 2, std::chrono::milliseconds(30'000));
    return pause;
}

} // namespace kestrova::platform
