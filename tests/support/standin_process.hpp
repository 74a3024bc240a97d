#pragma once
// A Node stand-in started for a test: the first line it prints is JSON (its port); the process
// is stopped and reaped when this goes.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrova::test {

class StandinProcess {
public:
    StandinProcess(const std::string& script, const std::vector<std::string>& arguments);
    ~StandinProcess();
    StandinProcess(const StandinProcess&) = delete;
    StandinProcess& operator=(const StandinProcess&) = delete;

    const nlohmann::json& greeting() const { return greeting_; }
    unsigned short port() const { return greeting_.value("port", 0); }
    void stop();

private:
    pid_t pid_ = -1;
    nlohmann::json greeting_;
};

// Path of a fixture script in tests/relay/fixtures.
std::string fixture(const std::string& name);

// Resident memory of this process in bytes, from /proc.
long residentBytes();

// An unused loopback port (bound and released).
unsigned short freePort();

} // namespace kestrova::test
