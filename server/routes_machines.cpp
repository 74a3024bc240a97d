#include "contract/members.hpp"
#include "server/change_hub.hpp"
#include "server/list_query.hpp"
#include "server/request_bodies.hpp"
#include "server/routes.hpp"
#include "server/wait_parameters.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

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
// Machines spread over the gateways by their random ids, each gateway serving its own name, so no
// gateway forwards to another.
const std::string& gatewayFor(const std::string& machineID, const std::vector<std::string>& gateways)
{
    std::size_t sum = 0;
    for (unsigned char c : machineID)
        sum += c;
    return gateways[sum % gateways.size()];
}
} // namespace

namespace {
constexpr std::string_view noGPUDevelopmentName = "No GPU detected (development)";
constexpr std::string_view noGPUListingText
    = "No GPU was found on this machine: the marketplace lists machines whose NVIDIA GPU nvidia-smi reports. "
      "Install the NVIDIA driver, then start hosting again.";
} // namespace

Reply registerMachine(const RouteCall& call)
{
    auto body = readBody<RegistrationBody>(call.body);
    if (!body.ok())
        return failureReply(body.error());
    const RegistrationBody& offer = body.value();
    std::string gpuName = offer.gpuName;
    if (gpuName.empty()) {
        // A machine without a GPU is a developer's: only a development marketplace (the identity
        // emulator's) lists it, under a name that says so; no renter pays for a made-up card.
        if (!call.context.identity.acceptUnsigned)
            return failureReply({ErrorKind::conflict, std::string(noGPUListingText)});
        gpuName = noGPUDevelopmentName;
    }
    // Kept in paise like all money: a rate typed finer than a paisa is listed at the nearest one.
    MachineRegistration registration{offer.hostID, gpuName, offer.vramGb, std::llround(offer.hourlyRate * 100),
        offer.driverVersion, offer.cudaVersion};
    registration.hostKey = call.bearer;
    if (!offer.machineID.empty())
        registration.kept = KeptMachine{offer.machineID, offer.machineToken};
    auto machine = call.context.rules.registerMachine(registration);
    if (!machine.ok())
        return failureReply(machine.error());
    nlohmann::ordered_json reply{{members::machineID, machine.value().id}, {members::machineToken, machine.value().token}};
    if (const auto& gateways = call.context.gateways; !gateways.empty())
        reply[members::gateway] = gatewayFor(machine.value().id, gateways);
    return jsonReply(reply);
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
    auto waiting = readWaitParameters(call.target);
    if (!waiting.ok())
        return failureReply(waiting.error());
    if (waiting.value() && waiting.value()->known != contract::machineStatus::available
        && waiting.value()->known != contract::machineStatus::rented)
        return failureReply({ErrorKind::badRequest, "\"known\" must be a machine status"});
    MarketplaceRules& rules = call.context.rules;
    // Each look counts as hearing from the host, the last one too.
    const auto look = [&rules, machineID = call.pathID](
                          const std::optional<std::string>& known, bool last) -> std::optional<Reply> {
        auto status = rules.machineStatus(machineID);
        if (!status.ok())
            return failureReply(status.error());
        if (!last && status.value() == known)
            return std::nullopt;
        return jsonReply({{members::status, status.value()}});
    };
    if (!waiting.value())
        return *look(std::nullopt, true);
    const std::string known = waiting.value()->known;
    if (auto now = look(known, false))
        return *now;
    // The silence limit keeps its meaning: a waiting host is heard from again well within it.
    const Millis longest = std::min(waiting.value()->seconds * 1000, rules.limits().hostSilence / 2);
    return Reply{.later = std::make_shared<const ReplyLater>(ReplyLater{machineTopic(call.pathID),
                     call.context.clock() + longest, [look, known](bool last) { return look(known, last); }})};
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
