#pragma once
// The relay's connection to the target, kept alive across the requests of one client connection.
// Not thread-safe: used from its client connection's strand only.

#include "agent/relay/relay.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace kestrova::relay {

class Upstream {
public:
    Upstream(boost::asio::any_io_executor executor, Target target);

    // Connects unless a connection kept from an earlier request is open.
    boost::asio::awaitable<boost::beast::error_code> connect();
    // After a response: keep the connection for the next request or close it.
    void finish(bool keepAlive);
    void close();
    // The open connection was kept from an earlier request, so the target may have closed it.
    bool reused() const { return reused_; }

    boost::beast::tcp_stream& stream() { return stream_; }
    boost::beast::flat_buffer& buffer() { return buffer_; }

private:
    Target target_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    bool open_ = false;
    bool reused_ = false;
};

} // namespace kestrova::relay
