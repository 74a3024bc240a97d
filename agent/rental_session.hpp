#pragma once
// One rental on this machine, from its workspace's start to its release: the endpoint that
// publishes the workspace and the idle watch that reports its use. Thread-safe; owned by its
// hosting session, which outlives it, as do the runner and the activity it is given.

#include "agent/activity/activity.hpp"
#include "agent/activity/notebook_activity_reporter.hpp"
#include "agent/clock.hpp"
#include "agent/endpoint/workspace_endpoint.hpp"
#include "agent/workspace/spare_workspace.hpp"
#include "agent/workspace/workspace_runner.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace kestrova {

// What a rental's start uses; everything referenced outlives the start.
struct RentalStart {
    WorkspaceRunner& runner;
    SpareWorkspace* spare; // null: no spare is kept
    WorkspaceEndpointFactory* endpoints; // null: no public endpoint
    const AgentView& agent;
    ActivitySink& activity;
    const Clock& clock;
    const std::string& notebookOrigin; // empty: no idle watch
    std::chrono::milliseconds activityInterval;
    // Keeps the marketplace hearing from this host through a long step, until the thread goes.
    std::function<std::jthread()> keepPolling;
};

class RentalSession {
public:
    // Takes the spare or starts a workspace of a fresh token, with the endpoint opening meanwhile.
    // Null when there is no rental to keep: `abort` cut the start short, there was no token, or
    // `hostingEnded` came while the workspace started (then it is stopped again).
    static std::unique_ptr<RentalSession> start(
        const RentalStart& start, const std::stop_token& hostingEnded, const std::stop_token& abort);

    RentalSession(WorkspaceRunner& runner, ActivitySink& activity, std::unique_ptr<WorkspaceEndpoint> endpoint,
        std::unique_ptr<NotebookActivityReporter> reporter);
    // Closes what release() has not, leaving a running workspace to its runner: the agent's end.
    ~RentalSession();
    RentalSession(const RentalSession&) = delete;
    RentalSession& operator=(const RentalSession&) = delete;

    // The reports stop first, then the workspace, then the endpoint, so renters never reach a
    // stale address; the host is told. Two threads may release at once, each stopping the workspace.
    void release(std::stop_token stop);
    // The same without telling the host: a rental that was never taken up.
    void abandon(std::stop_token stop);

private:
    WorkspaceRunner& runner_;
    ActivitySink& activity_;
    std::mutex mutex_; // guards what follows; never held across a close, join or runner call
    std::unique_ptr<WorkspaceEndpoint> endpoint_;
    std::unique_ptr<NotebookActivityReporter> reporter_; // when the notebook's activity is watched
};

} // namespace kestrova
