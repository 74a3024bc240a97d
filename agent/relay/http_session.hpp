#pragma once
// One client connection of the relay: reads request heads, forwards each exchange to the
// target with bodies streamed, and hands a switched connection to the upgrade tunnel.

#include "agent/relay/relay.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace kestrova::relay {

// Serves the connection until either side ends it. Runs on the socket's executor (a strand).
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, Target target);

} // namespace kestrova::relay
