#include "platform/tcp_keepalive.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace kestrova::platform {

void setKeepAlive(boost::asio::ip::tcp::socket::native_handle_type socket, const KeepAliveTimings& timings)
{
    const auto set = [socket](int level, int name, int value) { setsockopt(socket, level, name, &value, sizeof value); };
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
    set(IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(timings.idle.count()));
    set(IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(timings.interval.count()));
    set(IPPROTO_TCP, TCP_KEEPCNT, timings.probes);
}

} // namespace kestrova::platform
