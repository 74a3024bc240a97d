#include "server/listener.hpp"

#include "server/http_session.hpp"

#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>

#include <cerrno>
#include <iostream>

namespace kestrova::server {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// Out of descriptors or kernel memory, an accept fails again at once until a connection ends,
// so the loop waits a little instead of spinning; a client meanwhile waits in the backlog.
constexpr auto shortageWait = std::chrono::milliseconds(100);
constexpr auto reportEvery = std::chrono::seconds(1);

bool isShortage(const beast::error_code& ec)
{
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory
        || ec == beast::error_code(ENFILE, beast::system_category());
}

} // namespace

Listener::Listener(asio::io_context& ioc, const asio::ip::tcp::endpoint& endpoint, const Context& context,
    const SessionServices& services, beast::error_code& ec)
    : ioc_(ioc),
      acceptor_(asio::make_strand(ioc)),
      retry_(acceptor_.get_executor()),
      lastReport_(std::chrono::steady_clock::now() - reportEvery),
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
    if (!ec) {
        std::make_shared<HttpSession>(std::move(socket), context_, services_)->run();
        return doAccept();
    }
    reportAcceptFailure(ec);
    if (!isShortage(ec))
        return doAccept();
    retry_.expires_after(shortageWait);
    retry_.async_wait([self = shared_from_this()](beast::error_code waitError) {
        if (!waitError)
            self->doAccept();
    });
}

// A failure that repeats many times a second is one line a second, with its count.
void Listener::reportAcceptFailure(const beast::error_code& ec)
{
    ++unreportedFailures_;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastReport_ < reportEvery)
        return;
    std::cerr << "kestrova-server: accept: " << ec.message();
    if (unreportedFailures_ > 1)
        std::cerr << " (" << unreportedFailures_ << " times since the last report)";
    std::cerr << "\n";
    unreportedFailures_ = 0;
    lastReport_ = now;
}

} // namespace kestrova::server
