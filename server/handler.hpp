#pragma once
// Request handling of the marketplace: a function of the request and the context, run on a worker
// thread (it may wait on the store or another service). A request either has its answer now or is
// pending: it waits for a change announced on a topic (ChangeHub) and is looked at again then, or at
// its time limit. Thread-safe as long as the rules' store is; the context is read-only.

#include "server/identity.hpp"
#include "server/marketplace_rules.hpp"
#include "server/payment_orders.hpp"
#include "server/payouts_service.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::server {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct Context {
    MarketplaceRules& rules;
    IdentityPolicy identity;
    std::vector<std::string> allowedOrigins;
    std::string paymentKeySecret;
    bool testCheckout = false;
    Clock clock; // for token expiry; the rules keep their own
    // Hosts other than these, loopback names and the public names (lower case) are refused.
    std::string listenAddress = "127.0.0.1";
    std::vector<std::string> publicNames;
    OrderOpener openOrder = localOrders(); // outside emulator mode, the payment service's
    // Peers whose X-Forwarded-For names the client in the server's log lines (a reverse proxy).
    std::vector<boost::asio::ip::address> trustedProxies;
    // Signs the payment and payouts services' webhooks; empty: webhooks are refused.
    std::string paymentWebhookSecret;
    // Lines for the operator: events that credit nothing, payouts the service refused.
    OperatorLog log = [](const std::string&) { };
    PayoutOpener openPayout = [](const Payout&, const PayoutDestination&) -> Result<OpenedPayout> {
        return Error{ErrorKind::badGateway, "No payouts service is set up"};
    };
    // The origins of the gateways machines are given at registration.
    std::vector<std::string> gateways;
    nlohmann::ordered_json clientConfig = nlohmann::ordered_json::object(); // describeMarketplace's
};

// A request that waits. Whoever holds it subscribes to `topic`, then calls `lookAgain` on a worker
// after each announcement, and with `last` once `until` (the context's clock) has come.
struct Pending {
    std::string topic;
    Millis until = 0;
    // The answer once what was awaited happened, or always when `last`; nothing: wait on.
    std::function<std::optional<Response>(bool last)> lookAgain;
};

using Outcome = std::variant<Response, Pending>;

// `client` is the caller's address as client_address.hpp tells it; attempt limits count by it.
// `overTLS`: the caller reached the marketplace over TLS (at the trusted proxy in front).
Outcome handleRequest(
    const Request& request, const Context& context, const std::string& client = "", bool overTLS = false);

} // namespace kestrova::server
