#include "tests/agent/manual_clock.hpp"

#include "tests/support/eventually.hpp"

namespace kestrova::test {

Clock::TimePoint ManualClock::now() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualClock::waitUntil(TimePoint deadline, std::stop_token stop) const
{
    std::unique_lock lock(mutex_);
    const auto entry = deadlines_.insert(deadline);
    ++waitsBegun_;
    moved_.wait(lock, stop, [&] { return now_ >= deadline; });
    deadlines_.erase(entry);
    return !stop.stop_requested();
}

void ManualClock::advance(std::chrono::milliseconds step)
{
    std::lock_guard lock(mutex_);
    now_ += step;
    moved_.notify_all();
}

bool ManualClock::advanceToNextDeadline()
{
    std::lock_guard lock(mutex_);
    if (deadlines_.empty())
        return false;
    now_ = std::max(now_, *deadlines_.begin());
    moved_.notify_all();
    return true;
}

size_t ManualClock::waiting() const
{
    std::lock_guard lock(mutex_);
    return deadlines_.size();
}

size_t ManualClock::waitsBegun() const
{
    std::lock_guard lock(mutex_);
    return waitsBegun_;
}

bool stepUntil(ManualClock& clock, const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return eventually(
        [&] {
            if (done())
                return true;
            clock.advanceToNextDeadline();
            return false;
        },
        timeout);
}

bool stepWaits(ManualClock& clock, int n, std::chrono::milliseconds timeout)
{
    for (int step = 0; step < n; ++step) {
        if (!eventually([&] { return clock.waiting() > 0; }, timeout))
            return false;
        const size_t begun = clock.waitsBegun();
        clock.advanceToNextDeadline();
        if (!eventually([&] { return clock.waitsBegun() > begun; }, timeout))
            return false;
    }
    return true;
}

} // namespace kestrova::test
