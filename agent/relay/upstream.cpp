#include "agent/relay/upstream.hpp"

#include "agent/relay/limits.hpp"
#include "agent/relay/socket_options.hpp"

#include <boost/asio/connect.hpp>

namespace kestrova::relay {

namespace asio = boost::asio;
using asio::ip::tcp;

std::optional<Target> parseTarget(std::string_view url)
{
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme))
        return std::nullopt;
    url.remove_prefix(scheme.size());
    if (url.ends_with('/'))
        url.remove_suffix(1);
    if (url.empty() || url.find_first_of("/?#@") != std::string_view::npos)
        return std::nullopt;

    Target target;
    std::string_view port = "80";
    if (url.front() == '[') {
        const auto close = url.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        target.host = std::string(url.substr(1, close - 1));
        const auto rest = url.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            port = rest.substr(1);
        }
    } else {
        const auto colon = url.find(':');
        target.host = std::string(url.substr(0, colon));
        if (colon != std::string_view::npos)
            port = url.substr(colon + 1);
    }
    if (target.host.empty() || port.empty() || port.size() > 5
        || port.find_first_not_of("0123456789") != std::string_view::npos || std::stoi(std::string(port)) > 65535)
        return std::nullopt;
    target.port = std::string(port);
    return target;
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
