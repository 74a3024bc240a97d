#include "backend/marketplace_client.hpp"

#include "backend/path_segment.hpp"
#include "backend/registration_body.hpp"
#include "backend/reply_json.hpp"
#include "contract/api_paths.hpp"
#include "contract/members.hpp"
#include "platform/http_transfer.hpp"
#include "platform/percent_encode.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace kestrova::backend {

namespace {
namespace members = contract::members;
namespace paths = contract::paths;

// A removal is sent while hosting stops or the program closes; neither may hang on it.
constexpr std::chrono::seconds removalLimit{5};
// A waiting status request's answer may come this much after its wait, over a slow path.
constexpr std::chrono::seconds waitedReplyMargin{15};
// An activity report that hangs would hold up the next one, a minute later.
constexpr std::chrono::seconds activityLimit{10};

// A backend that echoes the request must not put the token into a message meant for people.
std::string withoutToken(std::string text, const std::string& token)
{
    constexpr std::string_view mark = "…";
    if (token.empty())
        return text;
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + mark.size()))
        text.replace(at, token.size(), mark);
    return text;
}

// The status, or the transport error, and the backend's own words when its reply has them.
Error refusal(const platform::HttpResult& reply)
{
    std::string reason = reply.reason();
    if (const auto error = stringMember(reply.body, members::error))
        reason += ": " + *error;
    return failure(std::move(reason));
}

Result<> readTaken(const platform::HttpResult& reply)
{
    if (!isTrueMember(reply.body, members::success))
        return refusal(reply);
    return {};
}

Result<std::string> readStatus(const platform::HttpResult& reply)
{
    auto status = stringMember(reply.body, members::status);
    if (!status)
        return refusal(reply);
    return std::move(*status);
}

Result<MachineCredentials> readRegistration(const platform::HttpResult& reply)
{
    auto machineID = stringMember(reply.body, members::machineID);
    if (!machineID)
        return refusal(reply);
    return MachineCredentials{std::move(*machineID), stringMember(reply.body, members::machineToken).value_or(""),
        stringMember(reply.body, members::gateway).value_or("")};
}

std::optional<std::int64_t> wholeMember(std::string_view body, const char* name)
{
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains(name) || !parsed[name].is_number_integer())
        return std::nullopt;
    return parsed[name].get<std::int64_t>();
}

Result<LinkStart> readLinkStart(const platform::HttpResult& reply)
{
    auto deviceCode = stringMember(reply.body, members::deviceCode);
    auto userCode = stringMember(reply.body, members::userCode);
    const auto expiresIn = wholeMember(reply.body, members::expiresIn);
    const auto interval = wholeMember(reply.body, members::interval);
    if (!deviceCode || !userCode || !expiresIn || !interval || *interval < 1)
        return refusal(reply);
    return LinkStart{std::move(*deviceCode), std::move(*userCode), std::chrono::seconds(*expiresIn),
        std::chrono::seconds(*interval)};
}

Result<LinkPoll> readLinkPoll(const platform::HttpResult& reply)
{
    auto status = stringMember(reply.body, members::status);
    if (!status)
        return refusal(reply);
    LinkPoll poll{std::move(*status)};
    if (poll.status == contract::linkStatus::linked) {
        auto key = stringMember(reply.body, members::hostKey);
        if (!key || key->empty())
            return refusal(reply);
        poll.hostKey = std::move(*key);
        poll.ownerID = stringMember(reply.body, members::ownerID).value_or("");
        poll.name = stringMember(reply.body, members::serverName).value_or("");
    }
    return poll;
}

constexpr std::chrono::seconds pollLimit{30};
} // namespace

MarketplaceClient::MarketplaceClient(std::string serverURL, std::chrono::seconds idleLimit, std::string caFile)
    : serverURL_(std::move(serverURL)),
      idleLimit_(idleLimit),
      caFile_(std::move(caFile))
{
}

template<class T>
Result<T> MarketplaceClient::send(const Request& request, Result<T> (*read)(const platform::HttpResult&)) const
{
    const std::string token = request.machine ? request.machine->token : request.bearer;
    const auto reply = platform::transfer({.method = request.method,
        .url = serverURL_ + request.path,
        .body = request.body,
        .authorization = token.empty() ? std::string() : "Bearer " + token,
        .timeout = request.timeout,
        .idleLimit = idleLimit_,
        .stop = request.stop,
        .caFile = caFile_});
    if (!reply.completed && request.stop.stop_requested())
        return Error{ErrorKind::stopped, "stopped"};
    // Status codes are never examined: a reply counts once its status line has arrived, and its
    // body is read for what it holds even when it was cut short.
    if (reply.status == 0)
        return Error{ErrorKind::unavailable, withoutToken(reply.reason(), token)};
    auto result = read(reply);
    if (!result)
        return Error{result.error().kind, withoutToken(result.error().message, token)};
    return result;
}

template<class Value>
Result<> MarketplaceClient::postReport(std::string_view route, const MachineCredentials& machine, const char* member,
    const Value& value, std::chrono::seconds timeout, std::stop_token stop) const
{
    nlohmann::ordered_json body;
    body[members::machineID] = machine.id;
    body[member] = value;
    return send({.method = "POST",
                    .path = std::string(route),
                    .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    .machine = &machine,
                    .timeout = timeout,
                    .stop = std::move(stop)},
        readTaken);
}

Result<MachineCredentials> MarketplaceClient::registerMachine(
    const Registration& registration, std::stop_token stop) const
{
    auto body = registrationBody(registration);
    if (!body)
        return body.error();
    return send({.method = "POST",
                    .path = std::string(paths::registerMachine),
                    .body = std::move(body).value(),
                    .bearer = registration.hostKey,
                    .stop = std::move(stop)},
        readRegistration);
}

Result<LinkStart> MarketplaceClient::startLink(
    std::string_view name, std::string_view gpuName, std::stop_token stop) const
{
    nlohmann::ordered_json body;
    body[members::serverName] = name;
    body[members::gpuName] = gpuName;
    return send({.method = "POST",
                    .path = std::string(paths::startHostLink),
                    .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    .timeout = pollLimit,
                    .stop = std::move(stop)},
        readLinkStart);
}

Result<LinkPoll> MarketplaceClient::pollLink(const std::string& deviceCode, std::stop_token stop) const
{
    nlohmann::ordered_json body;
    body[members::deviceCode] = deviceCode;
    return send({.method = "POST",
                    .path = std::string(paths::pollHostLink),
                    .body = body.dump(),
                    .timeout = pollLimit,
                    .stop = std::move(stop)},
        readLinkPoll);
}

Result<> MarketplaceClient::removeMachine(const MachineCredentials& machine, std::stop_token stop) const
{
    return send({.method = "DELETE",
                    .path = paths::withSegment(paths::machine, pathSegment(machine.id)),
                    .machine = &machine,
                    .timeout = removalLimit,
                    .stop = std::move(stop)},
        readTaken);
}

Result<std::string> MarketplaceClient::machineStatus(
    const MachineCredentials& machine, std::stop_token stop, const std::optional<StatusWait>& wait) const
{
    std::string path = paths::withSegment(paths::machineStatus, pathSegment(machine.id));
    std::chrono::seconds timeout{0};
    if (wait) {
        path += "?wait=" + std::to_string(wait->longest.count()) + "&known=" + platform::percentEncode(wait->known);
        // The backend answers by `longest`; a reply later than this is not coming.
        timeout = wait->longest + waitedReplyMargin;
    }
    return send({.method = "GET", .path = std::move(path), .machine = &machine, .timeout = timeout, .stop = std::move(stop)},
        readStatus);
}

Result<> MarketplaceClient::reportURL(
    const MachineCredentials& machine, std::string_view url, std::stop_token stop) const
{
    return postReport(paths::machineURL, machine, members::url, url, {}, std::move(stop));
}

Result<> MarketplaceClient::pauseMachine(const MachineCredentials& machine, bool paused, std::stop_token stop) const
{
    return postReport(paths::pauseMachine, machine, members::paused, paused, {}, std::move(stop));
}

Result<> MarketplaceClient::reportActivity(
    const MachineCredentials& machine, std::string_view lastActivity, std::stop_token stop) const
{
    return postReport(
        paths::machineActivity, machine, members::lastActivity, lastActivity, activityLimit, std::move(stop));
}

} // namespace kestrova::backend
