#include "backend/marketplace_client.hpp"

#include "backend/path_segment.hpp"
#include "backend/registration_body.hpp"
#include "backend/reply_json.hpp"
#include "contract/api_paths.hpp"
#include "contract/members.hpp"
#include "platform/http_transfer.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace kestrova::backend {

namespace {
namespace members = contract::members;
namespace paths = contract::paths;

// A removal is sent while hosting stops or the program closes; neither may hang on it.
constexpr std::chrono::seconds removalLimit{5};
// An activity report that hangs would hold up the next one, a minute later.
constexpr std::chrono::seconds activityLimit{10};

// Status codes are never examined: a reply counts once its status line has arrived, and its body
// is read for what it holds even when it was cut short.
bool reached(const platform::HttpResult& result) { return result.status != 0; }

// The status, or the transport error, and the backend's own words when its reply has them.
std::string reasonOf(const platform::HttpResult& reply)
{
    std::string reason = reply.reason();
    if (const auto error = stringMember(reply.body, members::error))
        reason += ": " + *error;
    return reason;
}

std::string authorization(const MachineCredentials& machine)
{
    return machine.token.empty() ? std::string() : "Bearer " + machine.token;
}
} // namespace

MarketplaceClient::MarketplaceClient(std::string serverURL, std::chrono::seconds idleLimit, std::string caFile)
    : serverURL_(std::move(serverURL)),
      idleLimit_(idleLimit),
      caFile_(std::move(caFile))
{
}

RegistrationReply MarketplaceClient::registerMachine(const Registration& registration) const
{
    const auto body = registrationBody(registration);
    if (!body)
        return {.reason = "the price is not a plain number"};
    const auto reply = platform::transfer({.method = "POST",
        .url = serverURL_ + std::string(paths::registerMachine),
        .body = *body,
        .idleLimit = idleLimit_,
        .caFile = caFile_});
    if (!reached(reply))
        return {.reason = reply.reason()};
    auto machineID = stringMember(reply.body, members::machineID);
    return {.reached = true,
        .machineID = machineID,
        .machineToken = stringMember(reply.body, members::machineToken).value_or(""),
        .reason = machineID ? std::string() : reasonOf(reply)};
}

void MarketplaceClient::removeMachine(const MachineCredentials& machine) const
{
    platform::transfer({.method = "DELETE",
        .url = serverURL_ + paths::withSegment(paths::machine, pathSegment(machine.id)),
        .authorization = authorization(machine),
        .timeout = removalLimit,
        .caFile = caFile_});
}

std::optional<std::string> MarketplaceClient::machineStatus(
    const MachineCredentials& machine, std::stop_token stop) const
{
    const auto reply = platform::transfer({.method = "GET",
        .url = serverURL_ + paths::withSegment(paths::machineStatus, pathSegment(machine.id)),
        .authorization = authorization(machine),
        .idleLimit = idleLimit_,
        .stop = std::move(stop),
        .caFile = caFile_});
    if (!reached(reply))
        return std::nullopt;
    return stringMember(reply.body, members::status);
}

AddressReport MarketplaceClient::reportURL(
    const MachineCredentials& machine, std::string_view url, std::stop_token stop) const
{
    return postReport(paths::machineURL, machine, members::url, url, {}, std::move(stop));
}

ActivityReport MarketplaceClient::reportActivity(
    const MachineCredentials& machine, std::string_view lastActivity, std::stop_token stop) const
{
    return postReport(paths::machineActivity, machine, members::lastActivity, lastActivity, activityLimit, std::move(stop));
}

AddressReport MarketplaceClient::postReport(std::string_view route, const MachineCredentials& machine, const char* member,
    std::string_view value, std::chrono::seconds timeout, std::stop_token stop) const
{
    nlohmann::ordered_json body;
    body[members::machineID] = machine.id;
    body[member] = value;
    const auto reply = platform::transfer({.method = "POST",
        .url = serverURL_ + std::string(route),
        .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        .authorization = authorization(machine),
        .timeout = timeout,
        .stop = std::move(stop),
        .caFile = caFile_});
    if (isTrueMember(reply.body, members::success))
        return {.taken = true};
    return {.reason = reasonOf(reply)};
}

std::optional<std::string> MarketplaceClient::pauseMachine(
    const MachineCredentials& machine, bool paused, std::stop_token stop) const
{
    nlohmann::ordered_json body;
    body[members::machineID] = machine.id;
    body[members::paused] = paused;
    const auto reply = platform::transfer({.method = "POST",
        .url = serverURL_ + std::string(paths::pauseMachine),
        .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
        .authorization = authorization(machine),
        .idleLimit = idleLimit_,
        .stop = std::move(stop)});
    if (isTrueMember(reply.body, members::success))
        return std::nullopt;
    return reasonOf(reply);
}

} // namespace kestrova::backend
