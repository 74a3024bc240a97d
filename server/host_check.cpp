#include "server/host_check.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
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

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool isLabel(std::string_view label)
{
    const auto inner = [](unsigned char c) { return std::isalnum(c) || c == '-'; };
    return !label.empty() && label.size() <= 63 && std::ranges::all_of(label, inner) && label.front() != '-'
        && label.back() != '-';
}

} // namespace

bool isHostName(std::string_view text)
{
    if (text.empty() || text.size() > 253)
        return false;
    for (std::size_t start = 0;;) {
        const auto dot = text.find('.', start);
        if (!isLabel(text.substr(start, dot - start)))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

bool isOwnHost(std::string_view host, std::string_view listenAddress, std::span<const std::string> publicNames)
{
    const auto name = hostName(host);
    if (!name || name->empty())
        return false;
    if (*name == "localhost")
        return true;
    if (std::ranges::any_of(publicNames, [&](const std::string& own) { return sameIgnoringCase(*name, own); }))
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
