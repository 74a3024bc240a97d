#include "agent/relay/relay.hpp"

#include "agent/relay/http_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>

namespace kestrova::relay {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

asio::awaitable<void> acceptLoop(asio::io_context& io, tcp::acceptor& acceptor, Target target)
{
    constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
    while (acceptor.is_open()) {
        auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(io), nothrow);
        if (error == asio::error::operation_aborted || !acceptor.is_open())
            co_return;
        if (error) {
            // Out of descriptors and the like: pause instead of spinning, then go on.
            asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
            co_await pause.async_wait(nothrow);
            continue;
        }
        auto executor = socket.get_executor();
        asio::co_spawn(executor, serveConnection(std::move(socket), target), asio::detached);
    }
}

} // namespace

void serve(asio::io_context& io, tcp::acceptor& acceptor, Target target)
{
    target.servingSince = std::chrono::steady_clock::now();
    asio::co_spawn(acceptor.get_executor(), acceptLoop(io, acceptor, std::move(target)), asio::detached);
}

} // namespace kestrova::relay
