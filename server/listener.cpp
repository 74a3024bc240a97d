#include "server/listener.hpp"

#include "server/http_session.hpp"

#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <iostream>

namespace kestrova::server {

namespace asio = boost::asio;
namespace beast = boost::beast;

Listener::Listener(asio::io_context& ioc, const asio::ip::tcp::endpoint& endpoint, const Context& context,
    const SessionServices& services, beast::error_code& ec)
    : ioc_(ioc),
      acceptor_(asio::make_strand(ioc)),
      context_(context),
      services_(services)
{
    acceptor_.open(endpoint.protocol(), ec);
    if (ec)
        return;
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec)
        return;
    acceptor_.bind(endpoint, ec);
    if (ec)
        return;
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
}

void Listener::run() { doAccept(); }

void Listener::doAccept()
{
    // Each connection gets a strand of its own, so its handlers never run concurrently.
    acceptor_.async_accept(asio::make_strand(ioc_), beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
}

void Listener::onAccept(beast::error_code ec, asio::ip::tcp::socket socket)
{
    if (ec == asio::error::operation_aborted)
        return;
    if (ec) {
        std::cerr << "kestrova-server: accept: " << ec.message() << "\n";
    } else {
        std::make_shared<HttpSession>(std::move(socket), context_, services_)->run();
    }
    doAccept();
}

} // namespace kestrova::server
