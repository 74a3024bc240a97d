#pragma once
// Builds the per-rental endpoint tasks from the deployment settings.

#include "agent/workspace_endpoint.hpp"
#include "app/settings.hpp"

#include <memory>

namespace kestrova {

// The tunnel the settings name (ngrok agent program or local listener), the relay target, and
// address reports to the marketplace backend. Null when relayTarget is not an http origin.
std::unique_ptr<WorkspaceEndpointFactory> makeWorkspaceEndpointFactory(const Settings& settings);

} // namespace kestrova
