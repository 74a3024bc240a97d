#include "platform/stop_wait.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kestrova::platform {
namespace {

using namespace std::chrono_literals;

TEST(SleepFor, TellsWhetherTheWholeDurationPassed)
{
    EXPECT_TRUE(sleepFor(10ms, {}));
    std::stop_source running;
    EXPECT_TRUE(sleepFor(10ms, running.get_token()));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_FALSE(sleepFor(24h, stopped.get_token())) << "a stop requested before the call ends it at once";
}

TEST(SleepFor, AStopRequestFromAnotherThreadEndsTheWait)
{
    std::stop_source stop;
    auto hour = std::async(std::launch::async, [&] { return sleepFor(1h, stop.get_token()); });
    auto forever = std::async(std::launch::async, [&] { sleepUntilStopped(stop.get_token()); });
    EXPECT_EQ(forever.wait_for(300ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(hour.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(hour.get());
    EXPECT_EQ(forever.wait_for(20s), std::future_status::ready);
}

// A stop requested just as a wait ends makes the waiter wait for the request's wake-up call to
// finish; a toolchain whose semaphore loses that hand-over leaves the waiter asleep for ever.
TEST(SleepFor, AStopThatRacesTheEndOfTheWaitIsNeverLost)
{
    for (int round = 0; round < 1000; ++round) {
        std::stop_source stop;
        std::jthread waiter([token = stop.get_token()] { sleepFor(1ms, token); });
        std::this_thread::sleep_for(std::chrono::microseconds(round % 1500));
        stop.request_stop();
    }
}

} // namespace
} // namespace kestrova::platform
