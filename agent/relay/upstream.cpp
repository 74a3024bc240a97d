#include "agent/relay/upstream.hpp"

#include "agent/relay/limits.hpp"
#include "agent/relay/socket_options.hpp"
#include "platform/url.hpp"

#include <boost/asio/connect.hpp>

namespace kestrova::relay {

namespace asio = boost::asio;
using asio::ip::tcp;

std::optional<Target> parseTarget(std::string_view url)
{
    auto origin = platform::plainHTTPOrigin(url);
    if (!origin)
        return std::nullopt;
    return Target{.host = std::move(origin->host), .port = std::move(origin->port)};
}

Upstream::Upstream(Executor executor, const Target& target)
    : target_(target),
      socket_(std::move(executor)),
      buffer_(limits::bufferedBytes)
{
}

Task<boost::system::error_code> Upstream::connect(WaitList::Watch& watch)
{
    // A numeric host (the usual loopback target) needs no resolver, whose lookups run on a
    // thread of their own.
    boost::system::error_code error;
    const auto address = asio::ip::make_address(target_.host, error);
    asio::ip::basic_resolver_results<tcp> endpoints;
    if (!error) {
        endpoints = asio::ip::basic_resolver_results<tcp>::create(
            tcp::endpoint(address, static_cast<unsigned short>(std::stoi(target_.port))), target_.host, target_.port);
    } else {
        asio::ip::basic_resolver<tcp, Executor> resolver(socket_.get_executor());
        auto [resolveError, resolved] = co_await resolver.async_resolve(target_.host, target_.port, nothrow);
        if (resolveError)
            co_return resolveError;
        endpoints = std::move(resolved);
    }
    watch.start(WaitList::Kind::connect, socket_);
    auto [connectError, endpoint] = co_await asio::async_connect(socket_, endpoints, nothrow);
    watch.stop();
    if (connectError)
        co_return connectError;
    tuneConnection(socket_);
    buffer_.clear();
    open_ = true;
    co_return boost::system::error_code{};
}

void Upstream::finish(bool keepAlive)
{
    if (keepAlive)
        kept_ = true;
    else
        close();
}

void Upstream::close()
{
    boost::system::error_code ignored;
    socket_.close(ignored);
    buffer_.clear();
    open_ = false;
    kept_ = false;
}

} // namespace kestrova::relay
