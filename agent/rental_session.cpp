#include "agent/rental_session.hpp"

#include "agent/workspace/rental_token.hpp"

#include <optional>
#include <utility>

namespace kestrova {

namespace {

void closeEndpoint(std::unique_ptr<WorkspaceEndpoint>& endpoint)
{
    if (endpoint)
        endpoint->close();
}

std::optional<std::string> takeSpare(const RentalStart& start, const std::stop_token& abort)
{
    if (!start.spare)
        return std::nullopt;
    const auto polling = start.keepPolling();
    return start.spare->take(abort);
}

} // namespace

std::unique_ptr<RentalSession> RentalSession::start(
    const RentalStart& start, const std::stop_token& hostingEnded, const std::stop_token& abort)
{
    auto spareToken = takeSpare(start, abort);
    if (abort.stop_requested())
        return nullptr;
    const bool spareTaken = spareToken.has_value();
    start.activity.record(ActivityKind::rental,
        spareTaken ? "Rented: the waiting spare workspace serves it" : "Rented: starting the workspace");
    const auto token = spareTaken ? Result<std::string>(std::move(*spareToken)) : newRentalToken();
    if (!token) {
        start.activity.record(ActivityKind::workspace, "Workspace not started: no random source for its token");
        return nullptr;
    }
    // The endpoint opens while the workspace starts: its address is reported only once the
    // notebook answers through it.
    auto endpoint = start.endpoints ? start.endpoints->start(start.agent, *token) : nullptr;
    if (!spareTaken) {
        const auto started = [&] {
            const auto polling = start.keepPolling();
            return start.runner.start(*token, abort);
        }();
        if (abort.stop_requested()) {
            closeEndpoint(endpoint);
            return nullptr;
        }
        start.activity.record(ActivityKind::workspace,
            started ? "Workspace started" : "Workspace failed to start: " + started.error().message);
    }
    // Hosting stopped while the workspace started: the stop saw no rental, so nothing else would
    // ever stop it.
    if (hostingEnded.stop_requested()) {
        start.runner.stop(abort);
        closeEndpoint(endpoint);
        return nullptr;
    }
    auto reporter = start.notebookOrigin.empty() ? nullptr
                                                 : std::make_unique<NotebookActivityReporter>(start.agent,
                                                     start.notebookOrigin, *token, start.activityInterval, start.clock);
    return std::make_unique<RentalSession>(start.runner, start.activity, std::move(endpoint), std::move(reporter));
}

RentalSession::RentalSession(WorkspaceRunner& runner, ActivitySink& activity,
    std::unique_ptr<WorkspaceEndpoint> endpoint, std::unique_ptr<NotebookActivityReporter> reporter)
    : runner_(runner),
      activity_(activity),
      endpoint_(std::move(endpoint)),
      reporter_(std::move(reporter))
{
}

RentalSession::~RentalSession()
{
    reporter_.reset(); // joins
    closeEndpoint(endpoint_);
}

void RentalSession::release(std::stop_token stop)
{
    abandon(std::move(stop));
    activity_.record(ActivityKind::workspace, "Workspace released");
}

void RentalSession::abandon(std::stop_token stop)
{
    std::unique_ptr<NotebookActivityReporter> reporter;
    {
        std::lock_guard lock(mutex_);
        reporter = std::move(reporter_);
    }
    reporter.reset(); // joins
    runner_.stop(std::move(stop));
    std::unique_ptr<WorkspaceEndpoint> endpoint;
    {
        std::lock_guard lock(mutex_);
        endpoint = std::move(endpoint_);
    }
    closeEndpoint(endpoint);
}

} // namespace kestrova
