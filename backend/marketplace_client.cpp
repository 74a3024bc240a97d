#include "backend/marketplace_client.hpp"

#include "backend/http_request.hpp"
#include "backend/path_segment.hpp"
#include "backend/registration_body.hpp"
#include "backend/reply_json.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace kestrova::backend {

namespace {
// A removal is sent while hosting stops or the program closes; neither may hang on it.
constexpr std::chrono::seconds removalLimit{5};
} // namespace

MarketplaceClient::MarketplaceClient(std::string serverURL) : serverURL_(std::move(serverURL)) { }

RegistrationReply MarketplaceClient::registerMachine(const Registration& registration) const
{
    const auto body = registrationBody(registration);
    if (!body)
        return {};
    const HttpReply reply
        = perform({.method = "POST", .url = serverURL_ + "/api/machines/register", .jsonBody = *body});
    if (!reply.reached)
        return {};
    return {.reached = true, .machineID = stringMember(reply.body, "machine_id")};
}

void MarketplaceClient::removeMachine(std::string_view machineID) const
{
    perform(
        {.method = "DELETE", .url = serverURL_ + "/api/machines/" + pathSegment(machineID), .timeout = removalLimit});
}

std::optional<std::string> MarketplaceClient::machineStatus(std::string_view machineID, std::stop_token stop) const
{
    const HttpReply reply = perform({.method = "GET",
        .url = serverURL_ + "/api/machines/" + pathSegment(machineID) + "/status",
        .stop = std::move(stop)});
    if (!reply.reached)
        return std::nullopt;
    return stringMember(reply.body, "status");
}

void MarketplaceClient::reportURL(std::string_view machineID, std::string_view url, std::stop_token stop) const
{
    nlohmann::ordered_json body;
    body["machine_id"] = machineID;
    body["url"] = url;
    perform({.method = "POST",
        .url = serverURL_ + "/api/machines/set-url",
        .jsonBody = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        .stop = std::move(stop)});
}

} // namespace kestrova::backend
