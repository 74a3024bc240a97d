#pragma once
// Threads of running bridge calls, each call on a thread of its own. Finished threads are
// joined as new ones start; the rest are joined by joinWithin() or the destructor.
// Thread-safe.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace kestrova::shell {

class WorkerSet {
public:
    WorkerSet() = default;
    ~WorkerSet(); // joins every thread, however long they take
    WorkerSet(const WorkerSet&) = delete;
    WorkerSet& operator=(const WorkerSet&) = delete;

    void start(std::function<void()> work);

    // Waits up to `limit` for every running thread to finish and joins them. Returns false
    // (joining nothing that still runs) when some are still running at the deadline.
    bool joinWithin(std::chrono::milliseconds limit);

    std::size_t running() const;

private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };
    void joinFinished(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::list<Worker> workers_; // list: a worker's node stays put while its thread runs
};

} // namespace kestrova::shell
