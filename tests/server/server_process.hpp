#pragma once
// Runs the kestrova-server program for a test and learns its port from its first line.
// The program is stopped (SIGTERM, then SIGKILL after a bounded wait) and reaped when this goes.

#include "platform/child_process.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::server::test {

class ServerProcess {
public:
    // Starts `program` with `args` plus "--listen 127.0.0.1:0"; throws when it does not
    // announce a port within 30 seconds.
    ServerProcess(const std::string& program, const std::vector<std::string>& args);
    // Starts one server per argument list before waiting for any, so they start at the same time.
    static std::vector<ServerProcess> startTogether(
        const std::string& program, const std::vector<std::vector<std::string>>& argLists);

    std::uint16_t port() const { return port_; }
    // A server that ignores the request to stop is killed after 10 seconds.
    platform::ExitStatus stop();

private:
    explicit ServerProcess(platform::ChildProcess process) : process_(std::move(process)) { }
    void awaitPort();

    platform::ChildProcess process_;
    std::uint16_t port_ = 0;
};

} // namespace kestrova::server::test
