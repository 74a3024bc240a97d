#pragma once
// The marketplace's own tunnel: the machine dials out to the gateway the marketplace gave it at
// registration (GatewayLink), so a host behind NAT needs no inbound connection and no account
// elsewhere. The endpoint's URL is the rental's address the gateway names.

#include "agent/tunnel/tunnel.hpp"

#include <memory>
#include <string>

namespace kestrova {

// `caFile`: PEM authorities the gateway's certificate is checked against; empty: the system's.
// `gatewayOrigin`: when not empty, used instead of the one the marketplace gave.
std::unique_ptr<Tunnel> makeMarketplaceTunnel(std::string caFile, std::string gatewayOrigin = {});

} // namespace kestrova
