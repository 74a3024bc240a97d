#include "agent/relay/upstream.hpp"

#include "agent/relay/limits.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrova::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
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
        || port.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    target.port = std::string(port);
    return target;
}

Upstream::Upstream(asio::any_io_executor executor, Target target)
    : target_(std::move(target)),
      stream_(std::move(executor)),
      buffer_(limits::bufferedBytes)
{
}

asio::awaitable<beast::error_code> Upstream::connect()
{
    if (open_) {
        reused_ = true;
        co_return beast::error_code{};
    }
    constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
    tcp::resolver resolver(stream_.get_executor());
    auto [resolveError, endpoints] = co_await resolver.async_resolve(target_.host, target_.port, nothrow);
    if (resolveError)
        co_return resolveError;
    stream_.expires_after(limits::connectTimeout);
    auto [connectError, endpoint] = co_await stream_.async_connect(endpoints, nothrow);
    stream_.expires_never();
    if (connectError)
        co_return connectError;
    stream_.socket().set_option(tcp::no_delay(true));
    buffer_.clear();
    open_ = true;
    reused_ = false;
    co_return beast::error_code{};
}

void Upstream::finish(bool keepAlive)
{
    if (!keepAlive)
        close();
}

void Upstream::close()
{
    beast::error_code ignored;
    stream_.socket().close(ignored);
    buffer_.clear();
    open_ = false;
}

} // namespace kestrova::relay
