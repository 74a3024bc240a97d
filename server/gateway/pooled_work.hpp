#pragma once
// An idle work connection a host dialled ahead, or one idle again after serving a renter. A read
// stays pending on it, so a host that closes it, or sends bytes before the gateway used it (which
// no agent does), is dropped from the pool, as is one idle past its limit. Event thread only.

#include "server/gateway/host_links.hpp"

namespace kestrova::gateway {

class PooledWork : public std::enable_shared_from_this<PooledWork> {
public:
    PooledWork(tcp::socket socket, std::weak_ptr<HostLink> link);
    // `idleLimit`: how long it may sit in the pool; none for no limit.
    void watch(std::optional<std::chrono::milliseconds> idleLimit);
    // Stops watching and hands the connection over, or nothing if it ended meanwhile.
    void take(WorkReceiver receive);
    void close();

private:
    void onRead(boost::system::error_code ec, std::size_t bytes);
    void leavePool();

    tcp::socket socket_;
    boost::asio::steady_timer idle_;
    std::weak_ptr<HostLink> link_;
    WorkReceiver taker_;
    char probe_[1];
};

} // namespace kestrova::gateway
