#include "agent/relay/relay.hpp"

#include "agent/relay/connection_slots.hpp"
#include "agent/relay/http_session.hpp"
#include "agent/relay/worker.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <vector>

namespace kestrova::relay {

namespace asio = boost::asio;
using asio::ip::tcp;

class RelayState {
public:
    RelayState(Target target, const RelayOptions& options) : target(std::move(target)), slots(options.maxConnections)
    {
        const Timeouts timeouts{options.headTimeout, options.bodyTimeout, options.connectTimeout};
        for (unsigned i = 0; i < std::max(options.threads, 1u); ++i)
            workers.push_back(std::make_unique<Worker>(timeouts));
    }

    // Connections take turns among the workers; near the cap a newcomer goes to the worker
    // with the longest wait of all, since it will push that connection out.
    Worker& workerFor(bool crowded)
    {
        if (crowded)
            return **std::min_element(workers.begin(), workers.end(),
                [](const auto& a, const auto& b) { return a->waits().oldest() < b->waits().oldest(); });
        return *workers[turn++ % workers.size()];
    }

    Target target; // serve() stamps servingSince before any connection reads it
    ConnectionSlots slots;
    std::atomic<std::size_t> turn{0};
    std::vector<std::unique_ptr<Worker>> workers; // last: connections use the members above
};

namespace {

Task<> admit(Worker& worker, Socket socket, const Target& target, ConnectionSlots::Admission admission)
{
    if (admission.crowded)
        worker.waits().pushOutOldest();
    co_await serveConnection(worker, std::move(socket), target, std::move(admission.slot));
}

// Serves an accepted connection; at the cap it is closed at once, as `socket` goes, rather than
// left waiting.
void take(RelayState& state, Worker& worker, Socket socket)
{
    auto admission = state.slots.admit();
    if (!admission)
        return;
    asio::co_spawn(
        worker.executor(), admit(worker, std::move(socket), state.target, std::move(*admission)), asio::detached);
}

// Takes every connection left in the acceptor's queue; false on an error other than an empty queue.
bool acceptQueued(RelayState& state, tcp::acceptor& acceptor)
{
    for (;;) {
        Worker& worker = state.workerFor(state.slots.crowded());
        boost::system::error_code error;
        auto socket = acceptor.accept(worker.context(), error);
        if (error)
            return error == asio::error::would_block;
        take(state, worker, std::move(socket));
    }
}

// Waits in an accept, then takes all that are queued behind it: under a flood the queue drains
// without a suspension per connection. (An accept rather than a wait for readiness: Windows
// cannot wait for a listening socket to become readable.)
asio::awaitable<void> acceptLoop(RelayState& state, tcp::acceptor& acceptor)
{
    constexpr auto token = asio::as_tuple(asio::use_awaitable);
    boost::system::error_code ignored;
    acceptor.non_blocking(true, ignored);
    while (acceptor.is_open()) {
        Worker& worker = state.workerFor(state.slots.crowded());
        auto [error, socket] = co_await acceptor.async_accept(worker.context(), token);
        if (!acceptor.is_open() || error == asio::error::operation_aborted)
            co_return;
        if (!error)
            take(state, worker, std::move(socket));
        if (error || !acceptQueued(state, acceptor)) {
            // Out of descriptors and the like: pause instead of spinning, then go on.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
            co_await pause.async_wait(token);
        }
    }
}

} // namespace

Relay::Relay(Target target, RelayOptions options) : state_(std::make_unique<RelayState>(std::move(target), options)) { }

Relay::~Relay() = default;

void Relay::serve(tcp::acceptor& acceptor)
{
    state_->target.servingSince = std::chrono::steady_clock::now();
    asio::co_spawn(acceptor.get_executor(), acceptLoop(*state_, acceptor), asio::detached);
}

std::size_t Relay::maxConnections() const { return state_->slots.cap(); }

} // namespace kestrova::relay
