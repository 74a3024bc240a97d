#include "agent/endpoint/workspace_probe.hpp"

#include "platform/http_transfer.hpp"
#include "platform/stop_wait.hpp"

namespace kestrova {

namespace {
// A notebook that is up answers at once; one that accepts and says nothing is not ready.
constexpr std::chrono::seconds probeLimit{3};

std::string origin(const boost::asio::ip::tcp::endpoint& relay)
{
    const auto address = relay.address().to_string();
    return "http://" + (relay.address().is_v6() ? "[" + address + "]" : address) + ":" + std::to_string(relay.port());
}
} // namespace

bool workspaceAnswers(const boost::asio::ip::tcp::endpoint& relay, std::string_view rentalToken, std::stop_token stop)
{
    // The token goes in the header: notebook servers log the addresses of refused requests.
    const auto reply = platform::transfer({.url = origin(relay) + "/api/status",
        .authorization = "token " + std::string(rentalToken),
        .timeout = probeLimit,
        .bypassProxy = true,
        .stop = std::move(stop)});
    return reply.completed && reply.status / 100 == 2;
}

bool waitUntilWorkspaceAnswers(const boost::asio::ip::tcp::endpoint& relay, std::string_view rentalToken,
    std::stop_token stop, std::chrono::milliseconds interval)
{
    while (!workspaceAnswers(relay, rentalToken, stop)) {
        if (!platform::sleepFor(interval, stop))
            return false;
    }
    return true;
}

} // namespace kestrova
