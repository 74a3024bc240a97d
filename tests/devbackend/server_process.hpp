#pragma once
// Runs the kestrova-devbackend program for a test and learns its port from its first line.
// Stopping sends SIGTERM and reaps the process; the destructor stops it too.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::devbackend::test {

class ServerProcess {
public:
    // Starts `program` with `args` plus "--listen 127.0.0.1:0"; throws when it does not
    // announce a port within 30 seconds.
    ServerProcess(const std::string& program, const std::vector<std::string>& args);
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess();

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Returns the exit status, as waitpid reports it.
    int stop();

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// Runs `program` with `args` to its end; returns its exit code, or -1 when it did not exit normally.
int runToEnd(const std::string& program, const std::vector<std::string>& args);

} // namespace kestrova::devbackend::test
