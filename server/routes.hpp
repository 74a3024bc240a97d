#pragma once
// The individual routes of handleRequest, grouped by area, and what they share.

#include "server/handler.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::server {

struct ReplyLater;

struct Reply {
    http::status status = http::status::ok;
    std::string body;
    std::string contentType = "application/json";
    std::string cacheControl = "no-store";
    // Set when the request waits for a change; the members above are then unused.
    std::shared_ptr<const ReplyLater> later;
};

// The route's side of a Pending request (handler.hpp).
struct ReplyLater {
    std::string topic;
    Millis until = 0;
    std::function<std::optional<Reply>(bool last)> lookAgain;
};

struct RouteCall {
    const Context& context;
    const std::string& body;
    std::string pathID; // the {id} segment of the path, when the route has one
    std::string userID; // set for routes that need a signed-in user
    std::string bearer; // the Authorization header's Bearer token, when it has one
    std::string_view target; // the request's path and query
    const Request& request; // its header fields, for routes that read more than the body
    std::string client; // the caller's address
    bool overTLS = false; // reached over TLS, here or at the trusted proxy in front
};

using Route = Reply (*)(const RouteCall&);

Reply jsonReply(const nlohmann::ordered_json& value, http::status status = http::status::ok);
Reply failureReply(const Error& failure);
// A number as the page shows it as received (rupees, seconds): whole values without a fraction.
nlohmann::ordered_json plainNumber(double value);
nlohmann::ordered_json rupeesFromPaise(Paise amount);
// ISO 8601 UTC text, or null when there is no time.
nlohmann::ordered_json isoTimeOrNull(const std::optional<Millis>& time);

// Machines: the host agent's requests (registration, then the machine token) and the public list.
Reply registerMachine(const RouteCall& call);
Reply removeMachine(const RouteCall& call);
Reply machineStatus(const RouteCall& call);
Reply setMachineURL(const RouteCall& call);
Reply pauseMachine(const RouteCall& call);
Reply reportActivity(const RouteCall& call);
Reply listMachines(const RouteCall& call);

// Linking a server without a screen, and the owner's list of linked servers.
Reply startHostLink(const RouteCall& call);
Reply pollHostLink(const RouteCall& call);
Reply lookUpHostLink(const RouteCall& call);
Reply approveHostLink(const RouteCall& call);
Reply linkedServers(const RouteCall& call);
Reply unlinkServer(const RouteCall& call);

// Rentals, balance and ledger of the signed-in user.
Reply startRental(const RouteCall& call);
Reply activeRental(const RouteCall& call);
Reply stopRental(const RouteCall& call);
Reply userBalance(const RouteCall& call);
Reply userLedger(const RouteCall& call);

// Payments.
Reply createOrder(const RouteCall& call);
Reply verifyPayment(const RouteCall& call);
// The payment and payouts services' signed events.
Reply paymentWebhook(const RouteCall& call);

// Hosts' earnings and their payouts.
Reply requestPayout(const RouteCall& call);
Reply hostEarnings(const RouteCall& call);

// The marketplace's description of itself, the same for everyone and cacheable.
Reply clientConfig(const RouteCall& call);

// The offline stand-in for the payment provider's checkout.
Reply checkoutScript(const RouteCall& call);
Reply checkoutPay(const RouteCall& call);

} // namespace kestrova::server
