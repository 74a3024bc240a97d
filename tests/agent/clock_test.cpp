#include "agent/clock.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

TEST(SteadyClock, AWaitEndsAtItsDeadlineUnlessStopped)
{
    const SteadyClock clock;
    const struct {
        const char* name;
        std::chrono::milliseconds fromNow;
        bool stoppedBefore;
        bool reached;
    } cases[] = {
        {"deadline passed", -1s, false, true},
        {"deadline ahead", 20ms, false, true},
        {"stopped before the call", 1h, true, false},
        {"deadline passed but stopped", -1s, true, false},
    };
    for (const auto& c : cases) {
        std::stop_source stop;
        if (c.stoppedBefore)
            stop.request_stop();
        const auto deadline = clock.now() + c.fromNow;
        EXPECT_EQ(clock.waitUntil(deadline, stop.get_token()), c.reached) << c.name;
        if (c.reached) {
            EXPECT_GE(clock.now(), deadline) << c.name << ": returned early";
        }
    }
}

TEST(SteadyClock, AStopFromAnotherThreadCutsAWaitShort)
{
    const SteadyClock clock;
    std::stop_source stop;
    std::jthread stopper([&] { stop.request_stop(); });
    EXPECT_FALSE(clock.waitFor(std::chrono::hours(1), stop.get_token()));
}

} // namespace
} // namespace kestrova
