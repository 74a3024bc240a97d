#include "server/handler.hpp"

#include "contract/api_paths.hpp"
#include "server/host_check.hpp"
#include "server/machine_token.hpp"
#include "server/routes.hpp"

#include <algorithm>
#include <array>

namespace kestrova::server {

namespace {

namespace paths = contract::paths;

struct RouteEntry {
    http::verb method;
    std::string_view pattern; // "{}" stands for one id segment
    bool needsUser;
    bool testCheckoutOnly;
    Route route;
};

constexpr std::array routes{
    RouteEntry{http::verb::post, paths::registerMachine, false, false, registerMachine},
    RouteEntry{http::verb::delete_, paths::machine, false, false, removeMachine},
    RouteEntry{http::verb::get, paths::machineStatus, false, false, machineStatus},
    RouteEntry{http::verb::post, paths::machineURL, false, false, setMachineURL},
    RouteEntry{http::verb::post, paths::pauseMachine, false, false, pauseMachine},
    RouteEntry{http::verb::post, paths::machineActivity, false, false, reportActivity},
    RouteEntry{http::verb::get, paths::machines, false, false, listMachines},
    RouteEntry{http::verb::post, paths::startRental, true, false, startRental},
    RouteEntry{http::verb::get, paths::activeRental, true, false, activeRental},
    RouteEntry{http::verb::post, paths::stopRental, true, false, stopRental},
    RouteEntry{http::verb::get, paths::balance, true, false, userBalance},
    RouteEntry{http::verb::get, paths::ledger, true, false, userLedger},
    RouteEntry{http::verb::post, paths::createOrder, true, false, createOrder},
    RouteEntry{http::verb::post, paths::verifyPayment, true, false, verifyPayment},
    RouteEntry{http::verb::get, paths::clientConfig, false, false, clientConfig},
    RouteEntry{http::verb::post, paths::paymentWebhook, false, false, paymentWebhook},
    RouteEntry{http::verb::post, paths::payouts, true, false, requestPayout},
    RouteEntry{http::verb::get, paths::earnings, true, false, hostEarnings},
    RouteEntry{http::verb::post, paths::startHostLink, false, false, startHostLink},
    RouteEntry{http::verb::post, paths::pollHostLink, false, false, pollHostLink},
    RouteEntry{http::verb::post, paths::lookUpHostLink, true, false, lookUpHostLink},
    RouteEntry{http::verb::post, paths::approveHostLink, true, false, approveHostLink},
    RouteEntry{http::verb::get, paths::linkedServers, true, false, linkedServers},
    RouteEntry{http::verb::delete_, paths::linkedServer, true, false, unlinkServer},
    RouteEntry{http::verb::get, "/dev/checkout.js", false, true, checkoutScript},
    RouteEntry{http::verb::post, "/dev/checkout/pay", false, true, checkoutPay},
};

bool isIDSegment(std::string_view segment)
{
    return !segment.empty() && segment.size() <= 64 && std::all_of(segment.begin(), segment.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
    });
}

// "register" is also a well-formed id: the method tells the literal route from the id route.
bool matches(std::string_view pattern, std::string_view path, std::string& id)
{
    while (!pattern.empty() || !path.empty()) {
        if (pattern.empty() || path.empty() || pattern.front() != '/' || path.front() != '/')
            return false;
        pattern.remove_prefix(1);
        path.remove_prefix(1);
        const auto patternSegment = pattern.substr(0, pattern.find('/'));
        const auto pathSegment = path.substr(0, path.find('/'));
        if (patternSegment == "{}") {
            if (!isIDSegment(pathSegment))
                return false;
            id = pathSegment;
        } else if (patternSegment != pathSegment) {
            return false;
        }
        pattern.remove_prefix(patternSegment.size());
        path.remove_prefix(pathSegment.size());
    }
    return true;
}

std::string allowedOrigin(const Request& request, const Context& context)
{
    auto origin = request.find(http::field::origin);
    if (origin == request.end())
        return {};
    const std::string value(origin->value());
    const auto& allowed = context.allowedOrigins;
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end() ? value : std::string();
}

Reply dispatch(const Request& request, const Context& context, const std::string& client, bool overTLS)
{
    std::string_view path = request.target();
    path = path.substr(0, path.find('?'));
    bool pathKnown = false;
    for (const auto& entry : routes) {
        std::string id;
        if ((entry.testCheckoutOnly && !context.testCheckout) || !matches(entry.pattern, path, id))
            continue;
        pathKnown = true;
        if (entry.method != request.method())
            continue;
        auto header = request.find(http::field::authorization);
        const std::string_view authorization
            = header == request.end() ? std::string_view() : std::string_view(header->value());
        RouteCall call{context, request.body(), std::move(id), {}, std::string(bearerToken(authorization)),
            request.target(), request, client, overTLS};
        if (entry.needsUser) {
            auto user = userFromAuthorization(authorization, context.identity, context.clock() / 1000);
            if (!user.ok())
                return failureReply(user.error());
            call.userID = user.value();
        }
        return entry.route(call);
    }
    if (pathKnown)
        return jsonReply({{"error", "Method not allowed"}}, http::status::method_not_allowed);
    return jsonReply({{"error", "Not found"}}, http::status::not_found);
}

Response answered(Response response, Reply reply)
{
    response.result(reply.status);
    response.set(http::field::content_type, reply.contentType);
    response.set(http::field::cache_control, reply.cacheControl);
    response.body() = std::move(reply.body);
    response.prepare_payload();
    return response;
}

} // namespace

Outcome handleRequest(const Request& request, const Context& context, const std::string& client, bool overTLS)
{
    const std::string origin = allowedOrigin(request, context);
    Response response;
    response.version(request.version());
    response.keep_alive(request.keep_alive());
    response.set(http::field::server, "kestrova-server");
    response.set(http::field::cache_control, "no-store"); // replies of routes say otherwise
    if (!origin.empty()) {
        response.set(http::field::access_control_allow_origin, origin);
    }
    response.set(http::field::vary, "Origin");

    // Before anything else, preflights included: a rebinding page must learn nothing.
    if (!isOwnHost(request[http::field::host], context.listenAddress, context.publicNames)) {
        return answered(std::move(response),
            jsonReply({{"error", "Requests must address this backend by its own address"}},
                http::status::misdirected_request));
    }
    if (request.method() == http::verb::options) {
        if (origin.empty()) {
            response.result(http::status::forbidden);
        } else {
            response.result(http::status::no_content);
            response.set(http::field::access_control_allow_methods, "GET, POST, DELETE");
            response.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
            response.set(http::field::access_control_max_age, "600");
        }
        response.prepare_payload();
        return response;
    }

    Reply reply = dispatch(request, context, client, overTLS);
    if (!reply.later)
        return answered(std::move(response), std::move(reply));
    const auto later = reply.later;
    return Pending{
        later->topic, later->until, [later, head = std::move(response)](bool last) -> std::optional<Response> {
            auto again = later->lookAgain(last);
            if (!again)
                return std::nullopt;
            return answered(head, std::move(*again));
        }};
}

} // namespace kestrova::server
