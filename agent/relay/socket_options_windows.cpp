#include "agent/relay/limits.hpp"
#include "agent/relay/socket_options.hpp"

#include <winsock2.h>

#include <mstcpip.h>

namespace kestrova::relay {

// Windows takes the timings in milliseconds through one control call; the number of probes is
// the system's own (ten).
void keepAlive(Socket& socket)
{
    tcp_keepalive timings{};
    timings.onoff = 1;
    timings.keepalivetime = static_cast<u_long>(std::chrono::milliseconds(limits::keepAliveIdle).count());
    timings.keepaliveinterval = static_cast<u_long>(std::chrono::milliseconds(limits::keepAliveInterval).count());
    DWORD returned = 0;
    WSAIoctl(
        socket.native_handle(), SIO_KEEPALIVE_VALS, &timings, sizeof timings, nullptr, 0, &returned, nullptr, nullptr);
}

} // namespace kestrova::relay
