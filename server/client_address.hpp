#pragma once
// Which client a request comes from. Behind a reverse proxy the peer is the proxy, and the client
// is in X-Forwarded-For, which anyone can write: the header is believed only as far as it was
// appended by proxies this server trusts. Pure; thread-safe.

#include <boost/asio/ip/address.hpp>

#include <span>
#include <string_view>

namespace kestrova::server {

// The peer when it is not a trusted proxy; otherwise, walking X-Forwarded-For (its field values
// joined by commas) from the right, the first address that is not a trusted proxy. A malformed
// entry ends the walk at the last trusted hop, as does a list with nothing else in it.
// IPv4-mapped IPv6 addresses count as the IPv4 address.
boost::asio::ip::address clientAddress(const boost::asio::ip::address& peer, std::string_view forwardedFor,
    std::span<const boost::asio::ip::address> trustedProxies);

// Whether the client reached the proxy in front over TLS: X-Forwarded-Proto (its value given) says
// "https", believed only from a trusted proxy, as X-Forwarded-For is.
bool forwardedOverTLS(const boost::asio::ip::address& peer, std::string_view forwardedProto,
    std::span<const boost::asio::ip::address> trustedProxies);

} // namespace kestrova::server
