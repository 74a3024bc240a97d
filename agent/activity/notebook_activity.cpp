#include "agent/activity/notebook_activity.hpp"

#include "agent/activity/activity_log.hpp"
#include "platform/http_transfer.hpp"

#include <nlohmann/json.hpp>


namespace kestrova {

namespace {
// A notebook server on this machine answers at once; one that does not is not worth waiting for,
// since the next question comes a minute later.
constexpr std::chrono::seconds askLimit{5};

struct Answer {
    nlohmann::json body; // discarded when there was no JSON answer
    std::string failure;
    long status = 0;
};

// The server records every API request as use unless told not to (`no_track_activity`); its
// status route never counts.
Answer ask(const std::string& origin, const std::string& path, const std::string& rentalToken, std::stop_token stop)
{
    const auto reply = platform::transfer({.url = origin + path,
        .authorization = "token " + rentalToken,
        .timeout = askLimit,
        .bypassProxy = true,
        .stop = std::move(stop)});
    Answer answer{nlohmann::json::parse(reply.body, nullptr, false), {}, reply.status};
    if (!reply.completed || reply.status / 100 != 2)
        answer.failure = path.substr(0, path.find('?')) + ": " + reply.reason();
    return answer;
}

bool anyKernelBusy(const nlohmann::json& kernels)
{
    if (!kernels.is_array())
        return false;
    for (const auto& kernel : kernels) {
        const auto state = kernel.is_object() ? kernel.find("execution_state") : kernel.end();
        if (kernel.is_object() && state != kernel.end() && state->is_string() && *state == "busy")
            return true;
    }
    return false;
}
} // namespace

NotebookActivityRead readNotebookActivity(const std::string& origin, const std::string& rentalToken, std::stop_token stop)
{
    const Answer status = ask(origin, "/api/status", rentalToken, stop);
    if (!status.failure.empty())
        return {.failure = status.failure};
    const auto lastActivity = status.body.is_object() ? status.body.find("last_activity") : status.body.end();
    if (!status.body.is_object() || lastActivity == status.body.end() || !lastActivity->is_string())
        return {.failure = "/api/status: no last_activity"};
    const Answer kernels = ask(origin, "/api/kernels?no_track_activity=1", rentalToken, stop);
    if (!kernels.failure.empty())
        return {.failure = kernels.failure};
    const Answer terminals = ask(origin, "/api/terminals?no_track_activity=1", rentalToken, stop);
    if (!terminals.failure.empty() && terminals.status != 404)
        return {.failure = terminals.failure};
    const bool terminalOpen = terminals.failure.empty() && terminals.body.is_array() && !terminals.body.empty();
    return {.activity = NotebookActivity{lastActivity->get<std::string>(), anyKernelBusy(kernels.body) || terminalOpen}};
}

std::string reportedLastActivity(const NotebookActivity& activity, std::chrono::system_clock::time_point now)
{
    return activity.inUse ? isoTime(now) : activity.lastActivity;
}

} // namespace kestrova
