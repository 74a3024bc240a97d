#include "agent/relay/socket_options.hpp"

#include "agent/relay/limits.hpp"
#include "platform/tcp_keepalive.hpp"

namespace kestrova::relay {

void tuneConnection(Socket& socket)
{
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    socket.non_blocking(true, ignored);
}

void keepAlive(Socket& socket)
{
    platform::setKeepAlive(socket.native_handle(),
        {.idle = limits::keepAliveIdle, .interval = limits::keepAliveInterval, .probes = limits::keepAliveProbes});
}

} // namespace kestrova::relay
