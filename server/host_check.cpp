#include "server/host_check.hpp"

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>

namespace kestrova::server {

namespace {

std::optional<boost::asio::ip::address> addressOf(std::string_view text)
{
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(text), ec);
    if (ec)
        return std::nullopt;
    return address;
}

// "name", "name:port", "[v6]" or "[v6]:port" → the name or address without brackets.
std::optional<std::string_view> hostName(std::string_view host)
{
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        const auto rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':'))
            return std::nullopt;
        return host.substr(1, close - 1);
    }
    const auto colon = host.find(':');
    if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos)
        return std::nullopt; // a bare IPv6 address is not a valid Host
    return host.substr(0, colon);
}

} // namespace

bool isOwnHost(std::string_view host, std::string_view listenAddress)
{
    const auto name = hostName(host);
    if (!name || name->empty())
        return false;
    if (*name == "localhost")
        return true;
    const auto address = addressOf(*name);
    if (!address)
        return false;
    if (address->is_loopback())
        return true;
    const auto listening = addressOf(listenAddress);
    return listening && (listening->is_unspecified() || *listening == *address);
}

} // namespace kestrova::server
