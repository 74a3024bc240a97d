#include "contract/members.hpp"
#include "server/list_query.hpp"
#include "server/request_bodies.hpp"
#include "server/routes.hpp"

#include <cmath>
#include <optional>

namespace kestrova::server {

namespace {
namespace members = contract::members;

// The agent's requests about a machine count only with the token it was registered with: a
// refusal here changes nothing and tells nothing about the machine.
std::optional<Reply> refusedMachine(const RouteCall& call, const std::string& machineID)
{
    auto allowed = call.context.rules.authenticateMachine(machineID, call.bearer);
    if (allowed.ok())
        return std::nullopt;
    return failureReply(allowed.error());
}

// A machine-token request: the body's `machine_id` must be the caller's own machine before the
// rest of the body is read.
template<class Body> struct MachineRequest {
    std::string machineID;
    Body body;
};

template<class Body> Result<MachineRequest<Body>> readMachineRequest(const RouteCall& call)
{
    auto object = parseObject(call.body);
    if (!object.ok())
        return object.error();
    auto caller = readBody<MachineCallerBody>(object.value());
    if (!caller.ok())
        return caller.error();
    auto allowed = call.context.rules.authenticateMachine(caller->machineID, call.bearer);
    if (!allowed.ok())
        return allowed.error();
    auto body = readBody<Body>(object.value());
    if (!body.ok())
        return body.error();
    return MachineRequest<Body>{caller->machineID, std::move(body).value()};
}
} // namespace

Reply registerMachine(const RouteCall& call)
{
    auto body = readBody<RegistrationBody>(call.body);
    if (!body.ok())
        return failureReply(body.error());
    const RegistrationBody& offer = body.value();
    // Kept in paise like all money: a rate typed finer than a paisa is listed at the nearest one.
    MachineRegistration registration{offer.hostID, offer.gpuName, offer.vramGb, std::llround(offer.hourlyRate * 100),
        offer.driverVersion, offer.cudaVersion};
    registration.hostKey = call.bearer;
    if (!offer.machineID.empty())
        registration.kept = KeptMachine{offer.machineID, offer.machineToken};
    auto machine = call.context.rules.registerMachine(registration);
    if (!machine.ok())
        return failureReply(machine.error());
    return jsonReply({{members::machineID, machine.value().id}, {members::machineToken, machine.value().token}});
}

Reply removeMachine(const RouteCall& call)
{
    if (auto refused = refusedMachine(call, call.pathID))
        return *refused;
    auto done = call.context.rules.unlistMachine(call.pathID);
    if (!done.ok())
        return failureReply(done.error());
    return jsonReply({{members::success, true}});
}

Reply machineStatus(const RouteCall& call)
{
    if (auto refused = refusedMachine(call, call.pathID))
        return *refused;
    auto status = call.context.rules.machineStatus(call.pathID);
    if (!status.ok())
        return failureReply(status.error());
    return jsonReply({{members::status, status.value()}});
}

Reply setMachineURL(const RouteCall& call)
{
    auto request = readMachineRequest<ConnectionURLBody>(call);
    if (!request.ok())
        return failureReply(request.error());
    auto done = call.context.rules.setConnectionURL(request->machineID, request->body.url);
    if (!done.ok())
        return failureReply(done.error());
    return jsonReply({{members::success, true}});
}

Reply pauseMachine(const RouteCall& call)
{
    auto request = readMachineRequest<PauseBody>(call);
    if (!request.ok())
        return failureReply(request.error());
    auto done = call.context.rules.pauseMachine(request->machineID, request->body.paused);
    if (!done.ok())
        return failureReply(done.error());
    return jsonReply({{members::success, true}});
}

Reply reportActivity(const RouteCall& call)
{
    auto request = readMachineRequest<ActivityBody>(call);
    if (!request.ok())
        return failureReply(request.error());
    auto recorded = call.context.rules.reportActivity(request->machineID, parseIsoTime(request->body.lastActivity));
    if (!recorded.ok())
        return failureReply(recorded.error());
    return jsonReply({{members::success, true}, {"recorded", recorded.value()}});
}

Reply listMachines(const RouteCall& call)
{
    auto request = readListRequest(call.target);
    if (!request.ok())
        return failureReply(request.error());
    MachineQuery query = request->query;
    // One more than the page tells whether another page follows.
    if (request->paged)
        ++query.limit;
    auto machines = call.context.rules.offeredMachines(query);
    if (!machines.ok())
        return failureReply(machines.error());
    auto& offered = machines.value();
    const bool more = request->paged && offered.size() > static_cast<std::size_t>(request->query.limit);
    if (more)
        offered.pop_back();
    auto list = nlohmann::ordered_json::array();
    for (const auto& [machine, reliability] : offered) {
        nlohmann::ordered_json entry = {{"id", machine.id}, {"gpu_name", machine.gpuName}, {"vram_gb", machine.vramGb},
            {"hourly_rate", rupeesFromPaise(machine.hourlyRate)}};
        if (!machine.driverVersion.empty())
            entry["driver_version"] = machine.driverVersion;
        if (!machine.cudaVersion.empty())
            entry["cuda_version"] = machine.cudaVersion;
        entry["rentals"] = reliability.rentals;
        entry["served_rentals"] = reliability.served;
        entry["median_ready_seconds"] = reliability.medianReadyTime
            ? plainNumber(static_cast<double>(*reliability.medianReadyTime) / 1000.0)
            : nlohmann::ordered_json(nullptr);
        list.push_back(std::move(entry));
    }
    // Without paging, the list as it always was: every machine, in an array.
    if (!request->paged)
        return jsonReply(list);
    return jsonReply({{"machines", std::move(list)},
        {"next_cursor",
            more ? nlohmann::ordered_json(listCursor(query.order, offered.back().machine))
                 : nlohmann::ordered_json(nullptr)}});
}

} // namespace kestrova::server
