#pragma once
// The hook between the rental watcher and the public workspace endpoint of one rental.

#include "agent/activity/activity.hpp"
#include "backend/marketplace_client.hpp"

#include <memory>
#include <string>

namespace kestrova {

// What the endpoint task reads from the agent, each value at the moment it needs it.
// Implemented by App; thread-safe.
class AgentView {
public:
    virtual ~AgentView() = default;
    virtual std::string ngrokToken() const = 0;
    // The client for the marketplace backend, as the agent was set up to reach it.
    virtual backend::MarketplaceClient marketplace() const = 0;
    // The identifier and machine token of the current hosting period; empty when not hosting.
    virtual backend::MachineCredentials machine() const = 0;
    // Tells the host what the task is doing (tunnel, notebook, address report).
    virtual void recordActivity(ActivityKind kind, std::string text) const = 0;
};

// One rental's endpoint task, running from start() until close().
class WorkspaceEndpoint {
public:
    virtual ~WorkspaceEndpoint() = default;
    // Ends the task at whatever stage it has reached (waiting for a session, reporting the
    // address, serving) and returns once the public address no longer answers.
    // Thread-safe and idempotent.
    virtual void close() = 0;
};

class WorkspaceEndpointFactory {
public:
    virtual ~WorkspaceEndpointFactory() = default;
    // Starts the task in the background and returns at once. The view outlives the task.
    virtual std::unique_ptr<WorkspaceEndpoint> start(const AgentView& agent, std::string rentalToken) = 0;
};

} // namespace kestrova
