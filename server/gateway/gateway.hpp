#pragma once
// kestrova-gateway's core: carries renters' connections to the hosts of their rentals. Hosts dial
// in (control and work connections, contract/gateway_wire.hpp) with their machine token; a renter
// reaches a rental at "<scheme>://<id>.<gateway name>", and its connection is joined to a work
// connection of the machine that holds that rental while it runs. The store says which rental an
// address names and whether a token is a machine's.
//
// One event thread serves every connection; store reads run on threads of their own. The
// constructor binds and starts serving; the destructor closes every connection. Not copyable.

#include "server/gateway/limits.hpp"
#include "server/store.hpp"
#include "platform/result.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kestrova::gateway {

struct GatewayOptions {
    // How renters and hosts reach this gateway, through the proxy in front: "https://gw1.example.com"
    // (or "http://name:port" in tests). Its host is the gateway's name.
    std::string publicOrigin;
    // The timers of limits.hpp; tests shorten them.
    std::chrono::milliseconds headTimeout = limits::headTimeout;
    std::chrono::milliseconds heartbeatInterval = limits::heartbeatInterval;
    std::chrono::milliseconds heartbeatTimeout = limits::heartbeatTimeout;
    std::chrono::milliseconds workWaitTimeout = limits::workWaitTimeout;
    std::chrono::milliseconds reusedWorkIdle = limits::reusedWorkIdle;
    std::size_t connectionsPerRental = limits::connectionsPerRental;
};

// The public origin of the rental named `addressID` under a gateway reached at `publicOrigin`;
// empty when that is not an absolute http(s) origin.
std::string rentalOrigin(const std::string& publicOrigin, const std::string& addressID);

class GatewayServer;

class Gateway {
public:
    // Fails when the origin is not "http(s)://name[:port]" or the address cannot be bound.
    static Result<std::unique_ptr<Gateway>> start(
        server::Store& store, GatewayOptions options, const boost::asio::ip::tcp::endpoint& listen);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    std::uint16_t port() const;

private:
    explicit Gateway(std::unique_ptr<GatewayServer> server);
    std::unique_ptr<GatewayServer> server_;
};

} // namespace kestrova::gateway
