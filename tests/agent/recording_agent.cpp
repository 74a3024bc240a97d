#include "tests/agent/recording_agent.hpp"

namespace kestrova::test {

RecordingAgent::RecordingAgent(std::string serverURL, std::string ngrokToken)
    : serverURL_(std::move(serverURL)), ngrokToken_(std::move(ngrokToken))
{
}

backend::MarketplaceClient RecordingAgent::marketplace() const { return backend::MarketplaceClient(serverURL_); }

void RecordingAgent::recordActivity(ActivityKind kind, std::string text) const
{
    std::lock_guard lock(mutex_);
    activity_.push_back(std::string(activityKindName(kind)) + ": " + text);
}

std::vector<std::string> RecordingAgent::activity() const
{
    std::lock_guard lock(mutex_);
    return activity_;
}

} // namespace kestrova::test
