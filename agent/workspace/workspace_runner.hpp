#pragma once
// What serves a rental's notebook on this machine: the Docker container (workspace_container.hpp)
// or a notebook server run as a child process (local_notebook.hpp). Every method is thread-safe:
// the watcher and StopHosting may call at once. Outcomes are absorbed: the rental state follows
// the backend, not the runner; a failed start is only told to the host.

#include "agent/activity/activity.hpp"
#include "platform/result.hpp"

#include <stop_token>
#include <string>

namespace kestrova {

class WorkspaceRunner {
public:
    virtual ~WorkspaceRunner() = default; // stops whatever still runs

    // A hosting period began or ended; both return at once. What the host should know of the
    // runner's preparation goes to `activity`, which outlives the runner.
    virtual void hostingStarted(ActivitySink& /*activity*/) { }
    virtual void hostingStopped() { }

    // Starts the notebook server of one rental, requiring `rentalToken`, and returns once it is
    // launched (not once it answers). A stop request cuts the start short, as `stopped`.
    virtual Result<> start(const std::string& rentalToken, std::stop_token stop) = 0;
    // Stops the rental's notebook server and waits for it to end.
    virtual void stop(std::stop_token stop) = 0;

    // Returns once a start would find what it needs on this machine (the image fetched while
    // hosting, however that ended); false when `stop` was requested first.
    virtual bool waitUntilPrepared(std::stop_token stop) = 0;
    // Blocks while the started notebook server runs: true once it has ended (or none was started),
    // false when `stop` was requested first.
    virtual bool waitUntilEnded(std::stop_token stop) = 0;
};

} // namespace kestrova
