#include "agent/relay/upgrade_tunnel.hpp"

#include "agent/relay/socket_options.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/write.hpp>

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
    boost::system::error_code error;
    const auto n = to.write_some(asio::buffer(bytes.data(), bytes.size()), error);
    if (error == asio::error::would_block || (!error && n < bytes.size())) {
        const auto rest = bytes.subspan(error ? 0 : n);
        auto [writeError, written] = co_await asio::async_write(to, asio::buffer(rest.data(), rest.size()), nothrow);
        co_return writeError;
    }
    co_return error;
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
    auto tunnel = std::make_shared<Tunnel>(Tunnel { std::move(switched.client), std::move(switched.target), std::move(slot) });
    keepAlive(tunnel->client);
    keepAlive(tunnel->target);
    const auto executor = tunnel->client.get_executor();
    asio::co_spawn(
        executor, copy(tunnel, tunnel->client, tunnel->target, std::move(switched.fromClient), chunks), asio::detached);
    asio::co_spawn(
        executor, copy(tunnel, tunnel->target, tunnel->client, std::move(switched.fromTarget), chunks), asio::detached);
}

} // namespace kestrova::relay
