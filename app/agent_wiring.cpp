#include "app/agent_wiring.hpp"

#include "agent/endpoint/endpoint_task.hpp"
#include "agent/tunnel/local_tunnel.hpp"
#include "agent/tunnel/marketplace_tunnel.hpp"
#include "agent/tunnel/ngrok_agent_tunnel.hpp"
#include "agent/workspace/local_notebook.hpp"
#include "app/address_checks.hpp"
#include "app/workspace_limits.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/machine_size.hpp"
#include "platform/user_folders.hpp"

namespace kestrova {
namespace {

std::unique_ptr<WorkspaceEndpointFactory> workspaceEndpoints(
    const Settings& settings, std::shared_ptr<const Clock> clock)
{
    auto target = relay::parseTarget(settings.relayTarget);
    if (!target)
        return nullptr;
    std::shared_ptr<Tunnel> tunnel;
    switch (settings.tunnel) {
    case TunnelKind::marketplace:
        tunnel = makeMarketplaceTunnel(settings.backendCAFile, settings.gatewayURL);
        break;
    case TunnelKind::ngrok:
        tunnel = makeNgrokAgentTunnel(settings.ngrokPath);
        break;
    case TunnelKind::local:
        tunnel = makeLocalTunnel(settings.localTunnelAddress);
        break;
    }
    relay::RelayOptions relayOptions;
    relayOptions.maxConnections = relay::limits::connectionCapFor(platform::descriptorLimit());
    return makeWorkspaceEndpointFactory(
        EndpointParts{std::move(tunnel), std::move(*target), reportToMarketplace(), relayOptions, std::move(clock)});
}

ContainerOptions containerOptions(const Settings& settings)
{
    const auto memory = platform::physicalMemoryBytes();
    const auto hard = platform::hardLimits();
    ContainerOptions options{.engine = settings.containerEngine == ContainerEngineKind::podman ? ContainerEngine::podman
                                                                                               : ContainerEngine::docker,
        .imageNamespace = settings.imageNamespace,
        .gpus = settings.containerGPUs == ContainerGPUsKind::none ? ContainerGPUs::none : ContainerGPUs::all,
        .limits = defaultContainerLimits(memory, hard.openFiles, hard.processes)};
    // The settings' checks passed; an unknown machine size leaves the engine's default.
    if (const auto bytes = parseMemory(settings.workspaceMemory, memory); bytes && *bytes)
        options.limits.memoryBytes = *bytes;
    if (const auto bytes = parseByteSize(settings.workspaceSharedMemory))
        options.limits.sharedMemoryBytes = *bytes;
    if (const auto count = parseCount(settings.workspaceProcesses))
        options.limits.processes = *count;
    options.limits.cpus = settings.workspaceCPUs;
    return options;
}

// Null for the container, the agent's default.
std::unique_ptr<WorkspaceRunner> workspaceRunner(const Settings& settings, const Environment& env)
{
    if (settings.workspaceRunner != WorkspaceRunnerKind::local)
        return nullptr;
    LocalNotebookOptions options;
    options.folder = instanceFolder(settings, env) / "workspaces";
    // The server listens where the relay sends the traffic.
    if (auto target = relay::parseTarget(settings.relayTarget))
        options.port = target->port;
    return makeLocalNotebook(std::move(options));
}

// The notebook is asked for its activity, with the rental token, where the relay reaches it, and
// only when that is this machine.
std::string notebookOrigin(const Settings& settings)
{
    const auto target = relay::parseTarget(settings.relayTarget);
    if (!target || !isLoopbackHost(target->host))
        return {};
    const bool bareIPv6 = target->host.find(':') != std::string::npos && target->host.front() != '[';
    return "http://" + (bareIPv6 ? "[" + target->host + "]" : target->host) + ":" + target->port;
}

} // namespace

std::filesystem::path instanceFolder(const Settings& settings, const Environment& env)
{
    return settings.dataDir.empty() ? std::filesystem::path(platform::dataFolder(env))
                                    : std::filesystem::path(settings.dataDir);
}

AgentOptions agentOptions(const Settings& settings, const Environment& env)
{
    AgentOptions options;
    // The agent and its endpoints wait on real time, one clock for both.
    options.clock = std::make_shared<SteadyClock>();
    options.container = containerOptions(settings);
    options.workspace = workspaceRunner(settings, env);
    options.warmWorkspace = settings.warmWorkspace;
    options.endpoints = workspaceEndpoints(settings, options.clock);
    options.activityFolder = instanceFolder(settings, env);
    options.machineFile = options.activityFolder / "machine.json";
    options.pauseForOwner = settings.pauseForOwner;
    options.backendCAFile = settings.backendCAFile;
    options.notebookOrigin = notebookOrigin(settings);
    return options;
}

} // namespace kestrova
