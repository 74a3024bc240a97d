#pragma once
// Checks of a renter's request head before any byte of it reaches a host, and the rental name a
// Host header carries. Pure; thread-safe.

#include <boost/beast/http/message.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::gateway {

// Why the head may not be passed on, or nothing. Refused: a body length given two ways or twice
// (the proxies on the path could disagree on where the request ends and read the rest as a request
// of their own), a transfer coding other than chunked, more than one Host, a target that is not a
// path (an absolute one names an authority of its own beside the Host).
std::optional<std::string> headProblem(const boost::beast::http::request_header<>& head);

// The `<id>` of a Host "<id>.<gatewayName>[:port]" (any case; `gatewayName` in lower case), or
// nothing when the Host names something else or `<id>` is not a rental name.
std::optional<std::string> addressIDOfHost(std::string_view host, std::string_view gatewayName);

// True when the Host (with or without a port, any case) is the gateway's own name.
bool isGatewayHost(std::string_view host, std::string_view gatewayName);

} // namespace kestrova::gateway
