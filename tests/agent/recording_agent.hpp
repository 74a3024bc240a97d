#pragma once
// The agent as its tasks see it: a given backend and ngrok token, one hosting period's machine,
// and the host's activity recorded as "kind: text" for the test to read.

#include "agent/endpoint/workspace_endpoint.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {

class RecordingAgent final : public AgentView {
public:
    static constexpr const char* machineID = "machine-42";
    static constexpr const char* machineToken = "machine-token-42";

    explicit RecordingAgent(std::string serverURL, std::string ngrokToken = {});

    std::string ngrokToken() const override { return ngrokToken_; }
    backend::MarketplaceClient marketplace() const override;
    backend::MachineCredentials machine() const override { return {machineID, machineToken}; }
    void recordActivity(ActivityKind kind, std::string text) const override;

    std::vector<std::string> activity() const;

private:
    std::string serverURL_;
    std::string ngrokToken_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> activity_;
};

} // namespace kestrova::test
