#pragma once
// One relay thread with an io_context of its own. The connections it is given stay on it from
// accept to close, so they never change threads and share no locks: a request costs no
// hand-off between threads.

#include "agent/relay/chunk_pool.hpp"
#include "agent/relay/io_types.hpp"
#include "agent/relay/wait_list.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <optional>
#include <thread>

namespace kestrova::relay {

class Worker {
public:
    explicit Worker(Timeouts timeouts);
    // Stops the thread; the connections still open are destroyed, which closes their sockets.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    boost::asio::io_context& context() { return *context_; }
    Executor executor() { return context_->get_executor(); }
    // The lists below are used on this worker's thread only.
    WaitList& waits() { return waits_; }
    ChunkPool& chunks() { return chunks_; }

    // Counts one exchange (a request's head read, its response not yet through) while it lives.
    class Exchange {
    public:
        explicit Exchange(Worker& worker) : worker_(worker) { ++worker_.exchanges_; }
        ~Exchange() { --worker_.exchanges_; }
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;

    private:
        Worker& worker_;
    };
    // The exchanges under way on this worker.
    std::size_t exchanges() const { return exchanges_; }

private:
    // Connections hold watches, chunks and exchange counts: the context goes first, while these
    // still exist.
    ChunkPool chunks_;
    std::size_t exchanges_ = 0;
    std::optional<boost::asio::io_context> context_;
    WaitList waits_;
    boost::asio::executor_work_guard<Executor> work_;
    std::thread thread_;
};

} // namespace kestrova::relay
