#pragma once
// One running ngrok agent program, whose JSON log on standard output a thread of its own reads to
// the end. The log is how the agent says where its local API serves: the port is picked before the
// agent binds it, so another local program could take it in between and answer in the agent's
// place; only an address the agent itself reports is trusted. The log is also drained for the
// whole session, since an agent whose log pipe fills stops serving.

#include "platform/child_process.hpp"
#include "platform/result.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace kestrova {

class NgrokAgentProcess {
public:
    // Starts the agent and waits until it reports its local API serving on `webAddress`
    // (host:port). Fails when it could not start, ended or reported another address, or `limit`
    // passed, and with `stopped` when `stop` came first; the agent is then stopped.
    static Result<std::unique_ptr<NgrokAgentProcess>> start(platform::ChildLaunch launch, const std::string& webAddress,
        std::chrono::milliseconds limit, std::stop_token stop);

    ~NgrokAgentProcess(); // stops the agent, which ends its session at the service
    NgrokAgentProcess(const NgrokAgentProcess&) = delete;
    NgrokAgentProcess& operator=(const NgrokAgentProcess&) = delete;

private:
    NgrokAgentProcess() = default;
    void run(platform::ChildLaunch launch, std::stop_token stop);
    void report(std::string webAddress);

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::optional<std::string> servedOn_; // set once: the reported address, empty text if the agent ended first
    std::jthread thread_; // last: asked to stop and joined before the members it uses go
};

} // namespace kestrova
