#pragma once
// TCP keepalive on a connected socket, with timings of our own rather than the system's (two
// hours of silence before the first probe on Linux). Failures are ignored: keepalive only tunes.

#include <boost/asio/ip/tcp.hpp>

#include <chrono>

namespace kestrova::platform {

struct KeepAliveTimings {
    std::chrono::seconds idle; // silence before the first probe
    std::chrono::seconds interval; // between unanswered probes
    int probes = 0; // unanswered probes before the peer counts as gone; Windows always sends ten
};

void setKeepAlive(boost::asio::ip::tcp::socket::native_handle_type socket, const KeepAliveTimings& timings);

} // namespace kestrova::platform
