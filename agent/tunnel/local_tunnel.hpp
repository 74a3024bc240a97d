#pragma once
// The local tunnel: the endpoint is a listener on a loopback (or configured) address and its URL
// is that listener's http address. Runs the whole marketplace on one machine for development and tests.

#include "agent/tunnel/tunnel.hpp"

#include <memory>
#include <string>

namespace kestrova {

// `address` is "host:port"; port 0 picks a free port per endpoint.
std::unique_ptr<Tunnel> makeLocalTunnel(std::string address);

} // namespace kestrova
