#include "shell/worker_set.hpp"

#include <algorithm>

namespace kestrova::shell {

WorkerSet::~WorkerSet()
{
    std::list<Worker> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(workers_);
    }
    for (auto& worker : all)
        worker.thread.join();
}

void WorkerSet::start(std::function<void()> work)
{
    std::unique_lock lock(mutex_);
    joinFinished(lock);
    auto& worker = workers_.emplace_back();
    // The thread only touches its own node and the set, both of which outlive it: the
    // destructor and joinWithin() join it before the node goes away.
    worker.thread = std::thread([this, &worker, work = std::move(work)] {
        work();
        std::lock_guard done(mutex_);
        worker.finished = true;
        changed_.notify_all();
    });
}

bool WorkerSet::joinWithin(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    bool allDone = changed_.wait_for(lock, limit, [this] { return std::ranges::all_of(workers_, &Worker::finished); });
    joinFinished(lock);
    return allDone;
}

std::size_t WorkerSet::running() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count(workers_, false, &Worker::finished));
}

void WorkerSet::joinFinished(std::unique_lock<std::mutex>& lock)
{
    std::list<Worker> done;
    for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->finished)
            done.splice(done.end(), workers_, it);
        it = next;
    }
    // A finished thread may still be returning from its last lock; join it unlocked.
    lock.unlock();
    for (auto& worker : done)
        worker.thread.join();
    lock.lock();
}

} // namespace kestrova::shell
