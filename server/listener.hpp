#pragma once
// Accepts connections on one address and starts a session for each.

#include "server/http_session.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include <chrono>
#include <memory>

namespace kestrova::server {

class Listener : public std::enable_shared_from_this<Listener> {
public:
    // Binds at once; `ec` reports a bind failure. `context` and `services` must outlive `ioc`'s
    // handlers.
    Listener(boost::asio::io_context& ioc, const boost::asio::ip::tcp::endpoint& endpoint, const Context& context,
        const SessionServices& services, boost::beast::error_code& ec);
    void run();
    boost::asio::ip::tcp::endpoint localEndpoint() const { return acceptor_.local_endpoint(); }

private:
    void doAccept();
    void onAccept(boost::beast::error_code ec, boost::asio::ip::tcp::socket socket);
    void reportAcceptFailure(const boost::beast::error_code& ec);

    boost::asio::io_context& ioc_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_; // on the acceptor's strand
    std::chrono::steady_clock::time_point lastReport_;
    unsigned unreportedFailures_ = 0;
    const Context& context_;
    const SessionServices& services_;
};

} // namespace kestrova::server
