#include "agent/activity/notebook_activity_reporter.hpp"

#include "agent/activity/notebook_activity.hpp"
#include "backend/marketplace_client.hpp"
#include "platform/stop_wait.hpp"

namespace kestrova {

NotebookActivityReporter::NotebookActivityReporter(
    const AgentView& agent, std::string notebookOrigin, std::string rentalToken, std::chrono::milliseconds interval)
    : agent_(agent),
      notebookOrigin_(std::move(notebookOrigin)),
      rentalToken_(std::move(rentalToken)),
      interval_(interval),
      thread_([this](std::stop_token stop) { run(stop); })
{
}

NotebookActivityReporter::~NotebookActivityReporter()
{
    thread_.request_stop();
    thread_.join();
}

void NotebookActivityReporter::run(std::stop_token stop)
{
    // Said once per reason: a notebook that cannot be read stays so for many minutes.
    std::string lastFailure;
    while (platform::sleepFor(interval_, stop)) {
        std::string failure = readAndReport(stop);
        if (stop.stop_requested())
            return;
        if (failure == lastFailure)
            continue;
        agent_.recordActivity(ActivityKind::notebook,
            failure.empty() ? "Notebook activity reported to the marketplace"
                            : "Notebook activity not reported (" + failure + ")");
        lastFailure = std::move(failure);
    }
}

std::string NotebookActivityReporter::readAndReport(std::stop_token stop)
{
    const auto read = readNotebookActivity(notebookOrigin_, rentalToken_, stop);
    if (!read.activity)
        return read.failure;
    const auto lastActivity = reportedLastActivity(*read.activity, std::chrono::system_clock::now());
    const auto report = agent_.marketplace().reportActivity(agent_.machine(), lastActivity, stop);
    return report.taken ? std::string() : report.reason;
}

} // namespace kestrova
