#include "backend/marketplace_client.hpp"

#include "backend/path_segment.hpp"
#include "backend/registration_body.hpp"
#include "backend/reply_json.hpp"
#include "platform/http_transfer.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace kestrova::backend {

namespace {
// A removal is sent while hosting stops or the program closes; neither may hang on it.
constexpr std::chrono::seconds removalLimit{5};

// Status codes are never examined: a reply counts once its status line has arrived, and its body
// is read for what it holds even when it was cut short.
bool reached(const platform::HttpResult& result) { return result.status != 0; }

std::string authorization(const MachineCredentials& machine)
{
    return machine.token.empty() ? std::string() : "Bearer " + machine.token;
}
} // namespace

MarketplaceClient::MarketplaceClient(std::string serverURL, std::chrono::seconds idleLimit)
    : serverURL_(std::move(serverURL)),
      idleLimit_(idleLimit)
{
}

RegistrationReply MarketplaceClient::registerMachine(const Registration& registration) const
{
    const auto body = registrationBody(registration);
    if (!body)
        return {};
    const auto reply = platform::transfer(
        {.method = "POST", .url = serverURL_ + "/api/machines/register", .body = *body, .idleLimit = idleLimit_});
    if (!reached(reply))
        return {};
    return {.reached = true,
        .machineID = stringMember(reply.body, "machine_id"),
        .machineToken = stringMember(reply.body, "machine_token").value_or("")};
}

void MarketplaceClient::removeMachine(const MachineCredentials& machine) const
{
    platform::transfer({.method = "DELETE",
        .url = serverURL_ + "/api/machines/" + pathSegment(machine.id),
        .authorization = authorization(machine),
        .timeout = removalLimit});
}

std::optional<std::string> MarketplaceClient::machineStatus(
    const MachineCredentials& machine, std::stop_token stop) const
{
    const auto reply = platform::transfer({.method = "GET",
        .url = serverURL_ + "/api/machines/" + pathSegment(machine.id) + "/status",
        .authorization = authorization(machine),
        .idleLimit = idleLimit_,
        .stop = std::move(stop)});
    if (!reached(reply))
        return std::nullopt;
    return stringMember(reply.body, "status");
}

bool MarketplaceClient::reportURL(const MachineCredentials& machine, std::string_view url, std::stop_token stop) const
{
    nlohmann::ordered_json body;
    body["machine_id"] = machine.id;
    body["url"] = url;
    const auto reply = platform::transfer({.method = "POST",
        .url = serverURL_ + "/api/machines/set-url",
        .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        .authorization = authorization(machine),
        .stop = std::move(stop)});
    return isTrueMember(reply.body, "success");
}

} // namespace kestrova::backend
