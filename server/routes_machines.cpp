#include "server/json_input.hpp"
#include "server/routes.hpp"
#include "contract/members.hpp"

#include <cmath>
#include <optional>

namespace kestrova::server {

namespace {
namespace members = contract::members;

constexpr std::size_t maxNameSize = 200;
constexpr std::size_t maxURLSize = 2048;
constexpr std::size_t maxVersionSize = 32;
constexpr std::size_t maxTimeSize = 64; // ISO 8601 with nanoseconds and a zone is 35

// The address is opened by the renter's page in a new window: only web addresses pass.
bool isWebAddress(const std::string& url)
{
    const bool scheme = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
    return scheme && url.find_first_of(" \t\r\n\"'<>\\") == std::string::npos;
}

// The agent's requests about a machine count only with the token it was registered with: a
// refusal here changes nothing and tells nothing about the machine.
std::optional<Reply> refusedMachine(const RouteCall& call, const std::string& machineID)
{
    auto allowed = call.context.rules.authenticateMachine(machineID, call.bearer);
    if (allowed.ok())
        return std::nullopt;
    return failureReply(allowed.error());
}

// A machine-token request: a JSON body whose `machine_id` is the caller's own machine.
struct MachineRequest {
    nlohmann::json body;
    std::string machineID;
};

Result<MachineRequest> readMachineRequest(const RouteCall& call)
{
    auto body = parseObject(call.body);
    if (!body.ok())
        return body.error();
    auto machineID = stringMember(body.value(), members::machineID, maxIDSize);
    if (!machineID.ok())
        return machineID.error();
    auto allowed = call.context.rules.authenticateMachine(machineID.value(), call.bearer);
    if (!allowed.ok())
        return allowed.error();
    return MachineRequest{body.value(), machineID.value()};
}
} // namespace

Reply registerMachine(const RouteCall& call)
{
    auto body = parseObject(call.body);
    if (!body.ok())
        return failureReply(body.error());
    auto hostID = stringMember(body.value(), members::hostID, maxIDSize);
    if (!hostID.ok())
        return failureReply(hostID.error());
    auto gpuName = stringMember(body.value(), members::gpuName, maxNameSize);
    if (!gpuName.ok())
        return failureReply(gpuName.error());
    auto vramGb = integerMember(body.value(), members::vramGb, 0, 4096);
    if (!vramGb.ok())
        return failureReply(vramGb.error());
    auto hourlyRate = numberMember(body.value(), members::hourlyRate, 0.01, 1'000'000);
    if (!hourlyRate.ok())
        return failureReply(hourlyRate.error());

    // Versions the host's agent could read; an agent that cannot tell leaves them out.
    auto driverVersion = optionalStringMember(body.value(), members::driverVersion, maxVersionSize);
    if (!driverVersion.ok())
        return failureReply(driverVersion.error());
    auto cudaVersion = optionalStringMember(body.value(), members::cudaVersion, maxVersionSize);
    if (!cudaVersion.ok())
        return failureReply(cudaVersion.error());

    // Kept in paise like all money: a rate typed finer than a paisa is listed at the nearest one.
    auto machine = call.context.rules.registerMachine({hostID.value(), gpuName.value(), vramGb.value(),
        std::llround(hourlyRate.value() * 100), driverVersion.value(), cudaVersion.value()});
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
    auto request = readMachineRequest(call);
    if (!request.ok())
        return failureReply(request.error());
    const auto& [body, machineID] = request.value();
    auto url = stringMember(body, members::url, maxURLSize);
    if (!url.ok())
        return failureReply(url.error());
    if (!isWebAddress(url.value()))
        return failureReply({ErrorKind::badRequest, "url must be an http(s) address"});

    auto done = call.context.rules.setConnectionURL(machineID, url.value());
    if (!done.ok())
        return failureReply(done.error());
    return jsonReply({{members::success, true}});
}

Reply pauseMachine(const RouteCall& call)
{
    auto request = readMachineRequest(call);
    if (!request.ok())
        return failureReply(request.error());
    const auto& [body, machineID] = request.value();
    auto paused = booleanMember(body, members::paused);
    if (!paused.ok())
        return failureReply(paused.error());
    auto done = call.context.rules.pauseMachine(machineID, paused.value());
    if (!done.ok())
        return failureReply(done.error());
    return jsonReply({{members::success, true}});
}

Reply reportActivity(const RouteCall& call)
{
    auto request = readMachineRequest(call);
    if (!request.ok())
        return failureReply(request.error());
    const auto& [body, machineID] = request.value();
    auto lastActivity = stringMember(body, members::lastActivity, maxTimeSize);
    if (!lastActivity.ok())
        return failureReply(lastActivity.error());

    auto recorded = call.context.rules.reportActivity(machineID, parseIsoTime(lastActivity.value()));
    if (!recorded.ok())
        return failureReply(recorded.error());
    return jsonReply({{members::success, true}, {"recorded", recorded.value()}});
}

Reply listMachines(const RouteCall& call)
{
    auto machines = call.context.rules.offeredMachines();
    if (!machines.ok())
        return failureReply(machines.error());
    auto list = nlohmann::ordered_json::array();
    for (const auto& [machine, reliability] : machines.value()) {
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
    return jsonReply(list);
}

} // namespace kestrova::server
