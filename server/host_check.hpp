#pragma once
// Defence against DNS rebinding: a web page on a name its owner points at this machine reaches
// the backend with that name as Host, so only Hosts that name this backend are answered.
// Pure; thread-safe.

#include <span>
#include <string>
#include <string_view>

namespace kestrova::server {

// True when the Host header value (with or without a port) names a loopback address
// ("localhost", 127.0.0.0/8, [::1]), the listen address itself, or one of the public names
// (lower case; the Host in any case); when listening on every address (0.0.0.0, ::), any address
// literal, which no rebinding name can be.
bool isOwnHost(std::string_view host, std::string_view listenAddress, std::span<const std::string> publicNames = {});

// True for a DNS host name: dot-separated labels of letters, digits and inner hyphens, each at
// most 63 characters, 253 in all.
bool isHostName(std::string_view text);

} // namespace kestrova::server
