#include "devbackend/json_input.hpp"
#include "devbackend/routes.hpp"

namespace kestrova::devbackend {

namespace {
constexpr std::size_t maxNameSize = 200;
constexpr std::size_t maxURLSize = 2048;

// The address is opened by the renter's page in a new window: only web addresses pass.
bool isWebAddress(const std::string& url)
{
    const bool scheme = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
    return scheme && url.find_first_of(" \t\r\n\"'<>\\") == std::string::npos;
}
} // namespace

Reply registerMachine(const RouteCall& call)
{
    auto body = parseObject(call.body);
    if (!body.ok())
        return failureReply(body.failure());
    auto hostId = stringMember(body.value(), "host_id", maxIdSize);
    if (!hostId.ok())
        return failureReply(hostId.failure());
    auto gpuName = stringMember(body.value(), "gpu_name", maxNameSize);
    if (!gpuName.ok())
        return failureReply(gpuName.failure());
    auto vramGb = integerMember(body.value(), "vram_gb", 0, 4096);
    if (!vramGb.ok())
        return failureReply(vramGb.failure());
    auto hourlyRate = numberMember(body.value(), "hourly_rate", 0.01, 1'000'000);
    if (!hourlyRate.ok())
        return failureReply(hourlyRate.failure());

    auto id = call.context.rules.registerMachine({hostId.value(), gpuName.value(), vramGb.value(), hourlyRate.value()});
    if (!id.ok())
        return failureReply(id.failure());
    return jsonReply({{"machine_id", id.value()}});
}

Reply removeMachine(const RouteCall& call)
{
    auto done = call.context.rules.unlistMachine(call.pathId);
    if (!done.ok())
        return failureReply(done.failure());
    return jsonReply({{"success", true}});
}

Reply machineStatus(const RouteCall& call)
{
    auto status = call.context.rules.machineStatus(call.pathId);
    if (!status.ok())
        return failureReply(status.failure());
    return jsonReply({{"status", status.value()}});
}

Reply setMachineURL(const RouteCall& call)
{
    auto body = parseObject(call.body);
    if (!body.ok())
        return failureReply(body.failure());
    auto machineID = stringMember(body.value(), "machine_id", maxIdSize);
    if (!machineID.ok())
        return failureReply(machineID.failure());
    auto url = stringMember(body.value(), "url", maxURLSize);
    if (!url.ok())
        return failureReply(url.failure());
    if (!isWebAddress(url.value()))
        return failureReply({FailureKind::badRequest, "url must be an http(s) address"});

    auto done = call.context.rules.setConnectionURL(machineID.value(), url.value());
    if (!done.ok())
        return failureReply(done.failure());
    return jsonReply({{"success", true}});
}

Reply listMachines(const RouteCall& call)
{
    auto machines = call.context.rules.offeredMachines();
    if (!machines.ok())
        return failureReply(machines.failure());
    auto list = nlohmann::ordered_json::array();
    for (const auto& machine : machines.value()) {
        list.push_back({{"id", machine.id}, {"gpu_name", machine.gpuName}, {"vram_gb", machine.vramGb},
            {"hourly_rate", rupeeNumber(machine.hourlyRate)}});
    }
    return jsonReply(list);
}

} // namespace kestrova::devbackend
