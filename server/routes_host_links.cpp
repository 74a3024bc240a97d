#include "contract/members.hpp"
#include "server/request_bodies.hpp"
#include "server/routes.hpp"

namespace kestrova::server {

namespace {
namespace members = contract::members;

const char* pollStateName(HostLinkPoll::State state)
{
    switch (state) {
    case HostLinkPoll::State::pending:
        return contract::linkStatus::pending;
    case HostLinkPoll::State::slowDown:
        return contract::linkStatus::slowDown;
    case HostLinkPoll::State::expired:
        return contract::linkStatus::expired;
    case HostLinkPoll::State::linked:
        return contract::linkStatus::linked;
    }
    return contract::linkStatus::pending;
}

const char* serverStateName(LinkedServer::State state)
{
    switch (state) {
    case LinkedServer::State::listed:
        return "listed";
    case LinkedServer::State::rented:
        return "rented";
    case LinkedServer::State::paused:
        return "paused";
    case LinkedServer::State::offline:
        return "offline";
    }
    return "offline";
}

Reply previewReply(const Result<HostLinkPreview>& preview)
{
    if (!preview.ok())
        return failureReply(preview.error());
    return jsonReply({{members::serverName, preview->name}, {members::gpuName, preview->gpuName}});
}

// Seconds, as RFC 8628 states expiry and interval.
std::int64_t seconds(Millis millis) { return millis / 1000; }
} // namespace

Reply startHostLink(const RouteCall& call)
{
    auto body = readBody<HostLinkStartBody>(call.body);
    if (!body.ok())
        return failureReply(body.error());
    auto start = call.context.rules.startHostLink(body->name, body->gpuName);
    if (!start.ok())
        return failureReply(start.error());
    return jsonReply({{members::deviceCode, start->deviceCode}, {members::userCode, start->userCode},
        {members::expiresIn, seconds(start->expiresIn)}, {members::interval, seconds(start->interval)}});
}

Reply pollHostLink(const RouteCall& call)
{
    auto body = readBody<DeviceCodeBody>(call.body);
    if (!body.ok())
        return failureReply(body.error());
    auto poll = call.context.rules.pollHostLink(body->deviceCode);
    if (!poll.ok())
        return failureReply(poll.error());
    nlohmann::ordered_json reply = {{members::status, pollStateName(poll->state)}};
    if (poll->state == HostLinkPoll::State::linked) {
        reply[members::hostKey] = poll->hostKey;
        reply[members::ownerID] = poll->ownerID;
        reply[members::serverName] = poll->name;
    }
    return jsonReply(reply);
}

Reply lookUpHostLink(const RouteCall& call)
{
    auto body = readBody<UserCodeBody>(call.body);
    if (!body.ok())
        return failureReply(body.error());
    return previewReply(call.context.rules.lookUpHostLink(call.userID, body->userCode, call.client));
}

Reply approveHostLink(const RouteCall& call)
{
    auto body = readBody<UserCodeBody>(call.body);
    if (!body.ok())
        return failureReply(body.error());
    return previewReply(call.context.rules.approveHostLink(call.userID, body->userCode, call.client));
}

Reply linkedServers(const RouteCall& call)
{
    auto servers = call.context.rules.linkedServers(call.userID);
    if (!servers.ok())
        return failureReply(servers.error());
    auto list = nlohmann::ordered_json::array();
    for (const LinkedServer& server : servers.value()) {
        list.push_back({{"id", server.id}, {members::serverName, server.name}, {members::gpuName, server.gpuName},
            {members::hourlyRate, rupeesFromPaise(server.hourlyRate)}, {"state", serverStateName(server.state)},
            {"last_heard_at", isoTimeOrNull(server.lastHeardAt)}, {"earnings", rupeesFromPaise(server.earnings)}});
    }
    return jsonReply(list);
}

Reply unlinkServer(const RouteCall& call)
{
    auto done = call.context.rules.unlinkServer(call.userID, call.pathID);
    if (!done.ok())
        return failureReply(done.error());
    return jsonReply({{members::success, true}});
}

} // namespace kestrova::server
