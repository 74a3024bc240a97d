#include "agent/workspace/workspace_probe.hpp"

#include "platform/http_transfer.hpp"
#include "platform/stop_wait.hpp"

namespace kestrova {

namespace {
// A notebook that is up answers at once; one that accepts and says nothing is not ready.
constexpr std::chrono::seconds probeLimit{3};
constexpr std::chrono::milliseconds probeInterval{100};
} // namespace

bool workspaceAnswers(const std::string& origin, std::string_view token, std::stop_token stop)
{
    // The token goes in the header: notebook servers log the addresses of refused requests.
    const auto reply = platform::transfer({.url = origin + "/api/status",
        .authorization = "token " + std::string(token),
        .timeout = probeLimit,
        .bypassProxy = true,
        .stop = std::move(stop)});
    return reply.completed && reply.status / 100 == 2;
}

bool waitUntilWorkspaceAnswers(
    const std::string& origin, std::string_view token, std::stop_token stop, std::chrono::milliseconds limit)
{
    using namespace std::chrono;
    const auto start = steady_clock::now();
    while (!workspaceAnswers(origin, token, stop)) {
        if (duration_cast<milliseconds>(steady_clock::now() - start) >= limit || !platform::sleepFor(probeInterval, stop))
            return false;
    }
    return true;
}

} // namespace kestrova
