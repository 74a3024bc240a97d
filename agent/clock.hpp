#pragma once
// The agent's time: the present, and a wait until a time point that a stop request cuts short.
// Injected so that tests step time rather than sleep on it. Implementations are thread-safe; a
// clock outlives everything that waits on it.

#include <chrono>
#include <stop_token>

namespace kestrova {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Returns once `deadline` is reached (true) or `stop` is requested (false, also when it was before the call).
    virtual bool waitUntil(TimePoint deadline, std::stop_token stop) const = 0;

    bool waitFor(std::chrono::milliseconds duration, std::stop_token stop) const
    {
        return waitUntil(now() + duration, std::move(stop));
    }
};

// The real steady clock.
class SteadyClock final : public Clock {
public:
    TimePoint now() const override;
    bool waitUntil(TimePoint deadline, std::stop_token stop) const override;
};

} // namespace kestrova
