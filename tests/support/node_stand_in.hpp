#pragma once
// A Node stand-in from tests/support/fixtures started for a test: the first line it prints is JSON
// (its port among it). It is stopped and reaped when this goes.

#include "platform/child_process.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kestrova::test {

class NodeStandIn {
public:
    // Throws when node cannot start or the first line is not JSON.
    NodeStandIn(const std::string& script, const std::vector<std::string>& arguments);

    const nlohmann::json& greeting() const { return greeting_; }
    unsigned short port() const { return greeting_.value("port", 0); }

private:
    platform::ChildProcess process_;
    nlohmann::json greeting_;
};

// Path of a fixture script in tests/support/fixtures.
std::string fixture(const std::string& name);

} // namespace kestrova::test
