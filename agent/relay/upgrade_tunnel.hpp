#pragma once
// A switched connection (WebSocket) relayed byte for byte in both directions.

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace kestrova::relay {

// Relays until both directions have ended. Bytes already read past the heads (in the two
// buffers) go first. An end of stream is passed on as a half-close; an error ends both
// directions. No timers: an idle WebSocket stays open. Both streams must share one strand.
boost::asio::awaitable<void> relayUpgraded(boost::beast::tcp_stream& client, boost::beast::flat_buffer& clientBuffer,
    boost::beast::tcp_stream& target, boost::beast::flat_buffer& targetBuffer);

} // namespace kestrova::relay
