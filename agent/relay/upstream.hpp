#pragma once
// The relay's connection to the target, kept alive across the requests of one client connection.
// Not thread-safe: used on its client connection's worker only.

#include "agent/relay/io_types.hpp"
#include "agent/relay/relay.hpp"
#include "agent/relay/wait_list.hpp"

#include <boost/beast/core/flat_buffer.hpp>

namespace kestrova::relay {

class Upstream {
public:
    Upstream(Executor executor, const Target& target);

    bool open() const { return open_; }
    // Opens a new connection; the watch times the connect.
    Task<boost::system::error_code> connect(WaitList::Watch& watch);
    // After a response: keep the connection for the next request or close it.
    void finish(bool keepAlive);
    void close();
    // The open connection was kept from an earlier request, so the target may have closed it.
    bool kept() const { return kept_; }

    Socket& socket() { return socket_; }
    boost::beast::flat_buffer& buffer() { return buffer_; }

private:
    const Target& target_;
    Socket socket_;
    boost::beast::flat_buffer buffer_;
    bool open_ = false;
    bool kept_ = false;
};

} // namespace kestrova::relay
