#pragma once
// The endpoint task of one rental: opens a tunnel session and endpoint and relays the endpoint's
// connections to the notebook until closed. Once the notebook answers through the relay, it
// reports the workspace address, again with a backoff (0.5 s, doubling to 30 s) until the
// marketplace takes it. Each step, and why one failed, goes to the agent's activity.

#include "agent/relay/relay.hpp"
#include "agent/tunnel/tunnel.hpp"
#include "agent/endpoint/workspace_endpoint.hpp"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace kestrova {

// Sends the workspace address to the marketplace: taken, or not and why (refused, not reached,
// `stop` requested).
using ReportAddress
    = std::function<backend::AddressReport(const AgentView& agent, const std::string& address, std::stop_token stop)>;

// The report to the agent's own backend (set-url with the machine token).
ReportAddress reportToMarketplace();

struct EndpointParts {
    std::shared_ptr<Tunnel> tunnel;
    relay::Target target;
    ReportAddress report;
    relay::RelayOptions relayOptions;
};

std::unique_ptr<WorkspaceEndpointFactory> makeWorkspaceEndpointFactory(EndpointParts parts);

} // namespace kestrova
