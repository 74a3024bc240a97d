#include "app/agent_wiring.hpp"

#include "agent/endpoint/endpoint_task.hpp"
#include "agent/tunnel/local_tunnel.hpp"
#include "agent/tunnel/ngrok_agent_tunnel.hpp"
#include "backend/marketplace_client.hpp"

namespace kestrova {
namespace {

std::unique_ptr<WorkspaceEndpointFactory> workspaceEndpoints(const Settings& settings)
{
    auto target = relay::parseTarget(settings.relayTarget);
    if (!target)
        return nullptr;
    std::shared_ptr<Tunnel> tunnel = settings.tunnel == TunnelKind::local ? makeLocalTunnel(settings.localTunnelAddress)
                                                                          : makeNgrokAgentTunnel(settings.ngrokPath);
    auto report = [](const AgentView& agent, const std::string& address, std::stop_token stop) {
        backend::MarketplaceClient(agent.serverURL()).reportURL(agent.machine(), address, stop);
    };
    return makeWorkspaceEndpointFactory(EndpointParts{std::move(tunnel), std::move(*target), std::move(report)});
}

} // namespace

AgentOptions agentOptions(const Settings& settings)
{
    AgentOptions options;
    options.imageNamespace = settings.imageNamespace;
    options.endpoints = workspaceEndpoints(settings);
    return options;
}

} // namespace kestrova
