#pragma once
// The endpoint task of one rental: opens a tunnel session and endpoint, reports the workspace
// address once, then relays the endpoint's connections to the notebook until closed.

#include "agent/relay/relay.hpp"
#include "agent/tunnel/tunnel.hpp"
#include "agent/workspace_endpoint.hpp"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace kestrova {

// Sends the workspace address to the marketplace; returns when it answered, failed, or `stop`
// was requested. Its outcome does not matter to the task.
using ReportAddress = std::function<void(const AgentView& agent, const std::string& address, std::stop_token stop)>;

struct EndpointParts {
    std::shared_ptr<Tunnel> tunnel;
    relay::Target target;
    ReportAddress report;
    relay::RelayOptions relayOptions;
};

std::unique_ptr<WorkspaceEndpointFactory> makeWorkspaceEndpointFactory(EndpointParts parts);

} // namespace kestrova
