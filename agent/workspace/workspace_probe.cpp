#include "agent/workspace/workspace_probe.hpp"

#include "platform/http_transfer.hpp"

namespace kestrova {

namespace {
// A notebook that is up answers at once; one that accepts and says nothing is not ready.
constexpr std::chrono::seconds probeLimit{3};
// A notebook still starting refuses at once, and an ask costs a connection on loopback: asked this
// often, a workspace is seen ready a few milliseconds after it is, not up to a tenth of a second.
constexpr std::chrono::milliseconds probeInterval{20};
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

bool waitUntilWorkspaceAnswers(const std::string& origin, std::string_view token, std::stop_token stop,
    const Clock& clock, std::chrono::milliseconds limit)
{
    const auto start = clock.now();
    while (!workspaceAnswers(origin, token, stop)) {
        if (std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start) >= limit
            || !clock.waitFor(probeInterval, stop))
            return false;
    }
    return true;
}

} // namespace kestrova
