#pragma once
// One rental's idle watch: every interval, from its start until its release, the agent reads the
// rental's notebook activity on this machine and reports it to the marketplace with the machine
// token, which ends a rental whose notebook sat idle for the renter's chosen time. A failed read or
// report is told to the host once, when its reason changes. Owned by the watcher's side of App.

#include "agent/endpoint/workspace_endpoint.hpp"

#include <chrono>
#include <string>
#include <thread>

namespace kestrova {

class NotebookActivityReporter {
public:
    // `notebookOrigin`: the notebook server's loopback http origin. The view outlives the reporter.
    NotebookActivityReporter(
        const AgentView& agent, std::string notebookOrigin, std::string rentalToken, std::chrono::milliseconds interval);
    // Stops the reports, cutting short a pending question or report, and joins.
    ~NotebookActivityReporter();
    NotebookActivityReporter(const NotebookActivityReporter&) = delete;
    NotebookActivityReporter& operator=(const NotebookActivityReporter&) = delete;

private:
    void run(std::stop_token stop);
    // Empty when the report was taken; else why not.
    std::string readAndReport(std::stop_token stop);

    const AgentView& agent_;
    const std::string notebookOrigin_;
    const std::string rentalToken_;
    const std::chrono::milliseconds interval_;
    std::jthread thread_; // last: starts once everything it uses exists
};

} // namespace kestrova
