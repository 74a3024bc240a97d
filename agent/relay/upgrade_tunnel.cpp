#include "agent/relay/upgrade_tunnel.hpp"

#include "agent/relay/limits.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <memory>

namespace kestrova::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

void closeBoth(beast::tcp_stream& a, beast::tcp_stream& b)
{
    beast::error_code ignored;
    a.socket().close(ignored);
    b.socket().close(ignored);
}

asio::awaitable<void> copy(beast::tcp_stream& from, beast::flat_buffer& pending, beast::tcp_stream& to)
{
    if (pending.size() > 0) {
        auto [error, n] = co_await asio::async_write(to.socket(), pending.data(), nothrow);
        if (error) {
            closeBoth(from, to);
            co_return;
        }
        pending.consume(pending.size());
    }
    for (;;) {
        // Wait for data before taking a chunk, so an idle connection holds no buffer.
        auto [waitError] = co_await from.socket().async_wait(tcp::socket::wait_read, nothrow);
        if (waitError) {
            closeBoth(from, to);
            co_return;
        }
        auto chunk = std::make_unique<char[]>(limits::tunnelChunkBytes);
        auto [readError, n]
            = co_await from.socket().async_read_some(asio::buffer(chunk.get(), limits::tunnelChunkBytes), nothrow);
        if (readError == asio::error::eof) {
            beast::error_code ignored;
            to.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        if (readError) {
            closeBoth(from, to);
            co_return;
        }
        auto [writeError, written] = co_await asio::async_write(to.socket(), asio::buffer(chunk.get(), n), nothrow);
        if (writeError) {
            closeBoth(from, to);
            co_return;
        }
    }
}

} // namespace

asio::awaitable<void> relayUpgraded(beast::tcp_stream& client, beast::flat_buffer& clientBuffer,
    beast::tcp_stream& target, beast::flat_buffer& targetBuffer)
{
    using namespace asio::experimental::awaitable_operators;
    client.expires_never();
    target.expires_never();
    co_await (copy(client, clientBuffer, target) && copy(target, targetBuffer, client));
}

} // namespace kestrova::relay
