#include "agent/clock.hpp"

#include "platform/stop_wait.hpp"

namespace kestrova {

Clock::TimePoint SteadyClock::now() const { return std::chrono::steady_clock::now(); }

bool SteadyClock::waitUntil(TimePoint deadline, std::stop_token stop) const
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
    return platform::sleepFor(std::max(left, std::chrono::milliseconds::zero()), std::move(stop));
}

} // namespace kestrova
