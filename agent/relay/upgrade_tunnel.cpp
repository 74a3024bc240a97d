#include "agent/relay/upgrade_tunnel.hpp"

#include "agent/relay/socket_options.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>
#include <span>

namespace kestrova::relay {

namespace asio = boost::asio;

namespace {

struct Tunnel {
    Socket client;
    Socket target;
    ConnectionSlots::Slot slot;

    void close()
    {
        boost::system::error_code ignored;
        client.close(ignored);
        target.close(ignored);
    }
};

// Writes all bytes, tried at once; only a full socket makes it wait.
Task<boost::system::error_code> writeAll(Socket& to, std::span<const char> bytes)
{
    while (!bytes.empty()) {
        boost::system::error_code error;
        const auto n = to.write_some(asio::buffer(bytes.data(), bytes.size()), error);
        if (error == asio::error::would_block) {
            auto [waitError] = co_await to.async_wait(Socket::wait_write, nothrow);
            if (waitError)
                co_return waitError;
            continue;
        }
        if (error)
            co_return error;
        bytes = bytes.subspan(n);
    }
    co_return boost::system::error_code{};
}

// One direction. Both hold the tunnel; it closes its sockets when both have ended.
Task<> copy(std::shared_ptr<Tunnel> tunnel, Socket& from, Socket& to, std::string pending, ChunkPool& chunks)
{
    if (!pending.empty()) {
        if (co_await writeAll(to, pending)) {
            tunnel->close();
            co_return;
        }
        std::string().swap(pending);
    }
    for (;;) {
        auto chunk = chunks.take();
        boost::system::error_code readError;
        const auto n = from.read_some(asio::buffer(chunk.span().data(), chunk.span().size()), readError);
        if (readError == asio::error::would_block) {
            chunk.reset(); // an idle direction holds no buffer
            auto [waitError] = co_await from.async_wait(Socket::wait_read, nothrow);
            if (waitError) {
                tunnel->close();
                co_return;
            }
            continue;
        }
        if (readError == asio::error::eof) {
            boost::system::error_code ignored;
            to.shutdown(Socket::shutdown_send, ignored);
            co_return;
        }
        if (readError) {
            tunnel->close();
            co_return;
        }
        if (co_await writeAll(to, chunk.span().first(n))) {
            tunnel->close();
            co_return;
        }
    }
}

} // namespace

void relayUpgraded(Switched switched, ChunkPool& chunks, ConnectionSlots::Slot slot)
{
    auto tunnel = std::make_shared<Tunnel>(std::move(switched.client), std::move(switched.target), std::move(slot));
    keepAlive(tunnel->client);
    keepAlive(tunnel->target);
    const auto executor = tunnel->client.get_executor();
    asio::co_spawn(
        executor, copy(tunnel, tunnel->client, tunnel->target, std::move(switched.fromClient), chunks), asio::detached);
    asio::co_spawn(
        executor, copy(tunnel, tunnel->target, tunnel->client, std::move(switched.fromTarget), chunks), asio::detached);
}

} // namespace kestrova::relay
