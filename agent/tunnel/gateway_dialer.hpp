#pragma once
// Dials the gateway: connects, over TLS for an https gateway (checked against the given authority
// file, or the system's), and asks for one of the host's upgraded connections with the machine's
// credentials. Event-thread code: the callback runs on the io_context that `dial` was called on.

#include "agent/tunnel/gateway_stream.hpp"
#include "platform/result.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kestrova {

struct GatewayAddress {
    bool tls = true;
    std::string host;
    std::string port;
    std::string hostHeader; // host[:port] as written
};

// Nothing unless `origin` is "https://host[:port]" or "http://host[:port]".
std::optional<GatewayAddress> gatewayAddress(std::string_view origin);

struct DialledConnection {
    std::unique_ptr<GatewayStream> stream;
    std::string received; // bytes that came after the reply's head
    std::string address; // the reply's Kestrova-Address, if any
};

struct DialRequest {
    std::string path; // contract::gateway::controlPath or workPath
    std::string machineID;
    std::string machineToken;
};

// Connecting, the TLS handshake and the reply's head together get this long.
constexpr std::chrono::seconds dialTimeout{20};

// Fails with `unavailable` when the gateway could not be reached, `unauthorized` or `conflict`
// when it refused (a token not the machine's, no running rental), `failed` for anything else.
void dialGateway(boost::asio::io_context& io, boost::asio::ssl::context& tls, const GatewayAddress& gateway,
    const DialRequest& request, std::function<void(Result<DialledConnection>)> done);

} // namespace kestrova
