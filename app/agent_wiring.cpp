#include "app/agent_wiring.hpp"

#include "agent/endpoint/endpoint_task.hpp"
#include "agent/tunnel/local_tunnel.hpp"
#include "agent/tunnel/ngrok_agent_tunnel.hpp"
#include "agent/workspace/local_notebook.hpp"
#include "app/address_checks.hpp"
#include "platform/descriptor_limit.hpp"
#include "platform/user_folders.hpp"

namespace kestrova {
namespace {

std::unique_ptr<WorkspaceEndpointFactory> workspaceEndpoints(
    const Settings& settings, std::shared_ptr<const Clock> clock)
{
    auto target = relay::parseTarget(settings.relayTarget);
    if (!target)
        return nullptr;
    std::shared_ptr<Tunnel> tunnel = settings.tunnel == TunnelKind::local ? makeLocalTunnel(settings.localTunnelAddress)
                                                                          : makeNgrokAgentTunnel(settings.ngrokPath);
    relay::RelayOptions relayOptions;
    relayOptions.maxConnections = relay::limits::connectionCapFor(platform::descriptorLimit());
    return makeWorkspaceEndpointFactory(
        EndpointParts{std::move(tunnel), std::move(*target), reportToMarketplace(), relayOptions, std::move(clock)});
}

std::filesystem::path instanceFolder(const Settings& settings, const Environment& env)
{
    return settings.dataDir.empty() ? std::filesystem::path(platform::dataFolder(env))
                                    : std::filesystem::path(settings.dataDir);
}

// Null for Docker, the agent's default.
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

AgentOptions agentOptions(const Settings& settings, const Environment& env)
{
    AgentOptions options;
    // The agent and its endpoints wait on real time, one clock for both.
    options.clock = std::make_shared<SteadyClock>();
    options.imageNamespace = settings.imageNamespace;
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
