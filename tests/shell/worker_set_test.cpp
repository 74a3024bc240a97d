/*
 * Tests WorkerSet with real threads: several calls blocked at once, a bounded join that times out
 * and is repeated, many short calls in a row, and destruction with a call still running. Calls
 * that have to stay blocked wait on a shared future until the test sets its promise, so the test
 * decides when they end. Atomics carry the results back to the test thread.
 */
#include "shell/worker_set.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using kestrova::shell::WorkerSet;
using namespace std::chrono_literals;

TEST(WorkerSet, RunsEachCallOnItsOwnThreadAtOnce)
{
    WorkerSet workers;
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<int> started = 0;
    for (int i = 0; i < 3; ++i)
        workers.start([&started, gate] {
            ++started;
            gate.wait();
        });
    // All three are blocked at the same time: none waits for another.
    for (int i = 0; i < 200 && started < 3; ++i)
        std::this_thread::sleep_for(5ms);
    // The loop above polls for about a second at most (200 times 5 ms). Calls run one after
    // another would leave started at 1 and fail here.
    EXPECT_EQ(started, 3);
    EXPECT_EQ(workers.running(), 3u);
    release.set_value();
    EXPECT_TRUE(workers.joinWithin(5s));
    EXPECT_EQ(workers.running(), 0u);
}

TEST(WorkerSet, JoinWithinGivesUpOnAStuckCallAndJoinsItLater)
{
    WorkerSet workers;
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> quickDone = false;
    workers.start([gate] { gate.wait(); });
    workers.start([&quickDone] { quickDone = true; });

    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(workers.joinWithin(100ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
    // The quick call was started second, so this shows that the stuck one did not hold it back.
    EXPECT_TRUE(quickDone);
    EXPECT_EQ(workers.running(), 1u);

    // Opens the gate; until then the first call cannot end and another join would time out as
    // well.
    release.set_value();
    EXPECT_TRUE(workers.joinWithin(5s));
}

TEST(WorkerSet, FinishedThreadsAreReapedAsNewOnesStart)
{
    WorkerSet workers;
    std::atomic<int> done = 0;
    for (int i = 0; i < 50; ++i) {
        workers.start([&done] { ++done; });
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(workers.joinWithin(5s));
    EXPECT_EQ(done, 50);
}

TEST(WorkerSet, DestructorJoinsRunningCalls)
{
    std::atomic<bool> finished = false;
    {
        WorkerSet workers;
        workers.start([&finished] {
            std::this_thread::sleep_for(50ms);
            finished = true;
        });
    }
    // The inner scope has run the destructor by now. The 50 ms sleep keeps the flag false long
    // enough to expose a destructor that does not wait.
    EXPECT_TRUE(finished);
}
