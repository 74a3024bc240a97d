#include "server/gateway/pooled_work.hpp"

#include <algorithm>

namespace kestrova::gateway {

PooledWork::PooledWork(tcp::socket socket, std::weak_ptr<HostLink> link)
    : socket_(std::move(socket)), idle_(socket_.get_executor()), link_(std::move(link))
{
}

void PooledWork::watch(std::optional<std::chrono::milliseconds> idleLimit)
{
    if (idleLimit) {
        idle_.expires_after(*idleLimit);
        idle_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec && !self->taker_)
                self->close(); // the pending read ends, and with it the place in the pool
        });
    }
    socket_.async_read_some(boost::asio::buffer(probe_),
        [self = shared_from_this()](boost::system::error_code ec, std::size_t bytes) { self->onRead(ec, bytes); });
}

void PooledWork::take(WorkReceiver receive)
{
    taker_ = std::move(receive);
    idle_.cancel();
    boost::system::error_code ignored;
    socket_.cancel(ignored);
}

void PooledWork::close()
{
    idle_.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void PooledWork::onRead(boost::system::error_code ec, std::size_t bytes)
{
    if (taker_) {
        // Taken out of the pool already; usable only if nothing came while it sat there.
        auto receive = std::move(taker_);
        if (ec == boost::asio::error::operation_aborted && bytes == 0 && socket_.is_open())
            receive(std::move(socket_));
        else
            receive(std::nullopt);
        return;
    }
    leavePool();
    close();
}

void PooledWork::leavePool()
{
    const auto link = link_.lock();
    if (!link)
        return;
    auto& idle = link->idle;
    idle.erase(std::remove(idle.begin(), idle.end(), shared_from_this()), idle.end());
}

} // namespace kestrova::gateway
