#pragma once
// A clock that moves only when the test moves it; waits on it end when time reaches their deadline.
// Thread-safe; it outlives the agent parts that wait on it (a test holds it first).

#include "agent/clock.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

namespace kestrova::test {

class ManualClock final : public Clock {
public:
    TimePoint now() const override;
    bool waitUntil(TimePoint deadline, std::stop_token stop) const override;

    void advance(std::chrono::milliseconds step);
    // Moves to the earliest deadline waited for; false when nobody waits.
    bool advanceToNextDeadline();
    // How many threads wait on this clock now, and how many waits have begun so far.
    size_t waiting() const;
    size_t waitsBegun() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any moved_;
    mutable std::multiset<TimePoint> deadlines_;
    mutable size_t waitsBegun_ = 0;
    TimePoint now_ = TimePoint{} + std::chrono::hours(1000);
};

// Steps `clock` from deadline to deadline until `done` holds (true) or `timeout` of real time passes
// (false): whatever waits on the clock runs as if its time had passed.
bool stepUntil(ManualClock& clock, const std::function<bool()>& done,
    std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Wakes the earliest wait `n` times, each time until a new wait has begun: a loop that waits
// between attempts has made `n` more of them (true), unless `timeout` of real time passes first.
bool stepWaits(ManualClock& clock, int n, std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace kestrova::test
