#pragma once
// Defence against DNS rebinding: a web page on a name its owner points at this machine reaches
// the backend with that name as Host, so only Hosts that name this backend are answered.
// Pure; thread-safe.

#include <string_view>

namespace kestrova::server {

// True when the Host header value (with or without a port) names a loopback address
// ("localhost", 127.0.0.0/8, [::1]) or the listen address itself; when listening on every
// address (0.0.0.0, ::), any address literal, which no rebinding name can be.
bool isOwnHost(std::string_view host, std::string_view listenAddress);

} // namespace kestrova::server
