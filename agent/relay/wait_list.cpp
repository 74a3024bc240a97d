#include "agent/relay/wait_list.hpp"

#include "agent/relay/limits.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>

namespace kestrova::relay {

namespace asio = boost::asio;

void WaitList::Watch::start(Kind kind, Socket& socket)
{
    stop();
    kind_ = kind;
    socket_ = &socket;
    since_ = Clock::now();
    list_.watches_.push_back(*this);
    list_.publishOldest();
    if (!list_.sweeping_) {
        list_.sweeping_ = true;
        asio::co_spawn(list_.executor_, list_.sweep(), asio::detached);
    }
}

void WaitList::Watch::stop()
{
    if (is_linked())
        list_.end(*this);
}

WaitList::WaitList(Executor executor, Timeouts timeouts)
    : executor_(std::move(executor)),
      timeouts_(timeouts),
      // Timeouts are kept to about a quarter of the shortest one.
      sweepInterval_(std::clamp(std::min({timeouts.head, timeouts.body, timeouts.connect}) / 4,
          std::chrono::milliseconds(10), std::chrono::milliseconds(limits::sweepInterval)))
{
}

bool WaitList::pushOutOldest()
{
    for (auto& watch : watches_) {
        if (watch.kind_ == Kind::connect)
            continue;
        close(watch);
        return true;
    }
    return false;
}

void WaitList::close(Watch& watch)
{
    // Closing the socket ends the operation its connection waits on.
    boost::system::error_code ignored;
    watch.socket_->close(ignored);
    end(watch);
}

void WaitList::end(Watch& watch)
{
    watches_.erase(watches_.iterator_to(watch));
    publishOldest();
}

void WaitList::publishOldest()
{
    const auto oldest = watches_.empty() ? Clock::time_point::max() : watches_.front().since_;
    oldest_.store(oldest.time_since_epoch().count(), std::memory_order_relaxed);
}

std::chrono::milliseconds WaitList::timeoutOf(Kind kind) const
{
    switch (kind) {
    case Kind::head:
        return timeouts_.head;
    case Kind::body:
        return timeouts_.body;
    case Kind::connect:
        break;
    }
    return timeouts_.connect;
}

Task<> WaitList::sweep()
{
    asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor> timer(executor_);
    while (!watches_.empty()) {
        timer.expires_after(sweepInterval_);
        co_await timer.async_wait(nothrow);
        const auto now = Clock::now();
        for (auto it = watches_.begin(); it != watches_.end();) {
            auto& watch = *it++;
            if (now - watch.since_ >= timeoutOf(watch.kind_))
                close(watch);
        }
    }
    sweeping_ = false;
}

} // namespace kestrova::relay
