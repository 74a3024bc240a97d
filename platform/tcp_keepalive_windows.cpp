#include "platform/tcp_keepalive.hpp"

#include <winsock2.h>

#include <mstcpip.h>

namespace kestrova::platform {

// Windows takes the timings in milliseconds through one control call, which also turns keepalive
// on; the number of probes is the system's own.
void setKeepAlive(boost::asio::ip::tcp::socket::native_handle_type socket, const KeepAliveTimings& timings)
{
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<u_long>(std::chrono::milliseconds(timings.idle).count());
    values.keepaliveinterval = static_cast<u_long>(std::chrono::milliseconds(timings.interval).count());
    DWORD returned = 0;
    WSAIoctl(socket, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

} // namespace kestrova::platform
