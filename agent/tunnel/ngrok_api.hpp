#pragma once
// The subset of the ngrok agent's local API the endpoint needs. Thread-safe: one curl handle per call.

#include "platform/result.hpp"

#include <stop_token>
#include <string>
#include <string_view>

namespace kestrova::ngrok {

struct ApiReply {
    long status = 0;
    std::string body;
};

// One request to the agent's API on loopback; a stop request aborts it. The limit only guards
// against a hung agent: the API is a child of ours on this machine. Fails, with the transport
// error, unless a whole reply arrived.
Result<ApiReply> callApi(
    std::string_view method, const std::string& url, const std::string& body, std::stop_token stop = {});

// The body of POST /api/tunnels for an https-only HTTP tunnel named `name` to `addr`, with
// request inspection off so that the notebook's token is never captured.
std::string tunnelRequestBody(const std::string& name, const std::string& addr);

enum class TunnelReplyKind { created, notReady, refused };
struct TunnelReply {
    TunnelReplyKind kind = TunnelReplyKind::refused;
    std::string publicURL; // set when created, without a trailing slash
};

// Reads the reply to POST /api/tunnels. "Not ready" is the agent saying its session is not
// established yet: 503 with error_code 104, or 502 "tunnel session not ready yet".
TunnelReply readTunnelReply(const ApiReply& reply);

} // namespace kestrova::ngrok
