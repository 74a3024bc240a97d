#include "server/client_address.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace kestrova::server {

namespace {

using boost::asio::ip::address;

address unmapped(const address& a)
{
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

std::optional<address> parsed(std::string_view entry)
{
    const auto first = entry.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::nullopt;
    entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address(std::string(entry), ec);
    if (ec)
        return std::nullopt;
    return unmapped(a);
}

bool isTrusted(const address& a, std::span<const address> trustedProxies)
{
    return std::ranges::any_of(trustedProxies, [&](const address& proxy) { return unmapped(proxy) == a; });
}

} // namespace

address clientAddress(const address& peer, std::string_view forwardedFor, std::span<const address> trustedProxies)
{
    const auto trusted = [&](const address& a) { return isTrusted(a, trustedProxies); };
    address hop = unmapped(peer);
    while (trusted(hop) && !forwardedFor.empty()) {
        const auto comma = forwardedFor.rfind(',');
        const auto entry = comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
        forwardedFor = comma == std::string_view::npos ? std::string_view() : forwardedFor.substr(0, comma);
        const auto next = parsed(entry);
        if (!next)
            break;
        hop = *next;
    }
    return hop;
}

bool forwardedOverTLS(const address& peer, std::string_view forwardedProto, std::span<const address> trustedProxies)
{
    return isTrusted(unmapped(peer), trustedProxies) && forwardedProto == "https";
}

} // namespace kestrova::server
