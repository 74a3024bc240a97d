#include "agent/workspace/spare_workspace.hpp"

#include "agent/workspace/rental_token.hpp"
#include "agent/workspace/workspace_probe.hpp"
#include "platform/stop_wait.hpp"

#include <utility>

namespace kestrova {

SpareWorkspace::SpareWorkspace(
    WorkspaceRunner& runner, ActivitySink& activity, const Clock& clock, SpareOptions options)
    : runner_(runner),
      activity_(activity),
      clock_(clock),
      options_(std::move(options)),
      thread_([this](std::stop_token end) { run(end); })
{
}

SpareWorkspace::~SpareWorkspace() { close(); }

std::optional<std::string> SpareWorkspace::take(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    wanted_ = false;
    keeping_.request_stop();
    if (!changed_.wait(lock, stop, [this] { return parked_ || closed_; }))
        return std::nullopt;
    return std::exchange(spareToken_, std::nullopt);
}

void SpareWorkspace::resume()
{
    std::lock_guard lock(mutex_);
    wanted_ = true;
    changed_.notify_all();
}

void SpareWorkspace::close()
{
    std::call_once(joined_, [this] {
        thread_.request_stop();
        thread_.join();
    });
}

void SpareWorkspace::run(std::stop_token end)
{
    for (;;) {
        std::stop_token keeping;
        {
            std::unique_lock lock(mutex_);
            parked_ = true;
            changed_.notify_all();
            changed_.wait(lock, end, [this] { return wanted_; });
            if (end.stop_requested())
                break;
            parked_ = false;
            keeping_ = std::stop_source();
            keeping = keeping_.get_token();
        }
        keep(end, keeping);
        if (end.stop_requested()) {
            // Stopped while keeping: whatever it had started is nobody's.
            runner_.stop({});
            std::lock_guard lock(mutex_);
            spareToken_.reset();
            break;
        }
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

// Returns when hosting ends or a rental takes over, leaving a launched spare, if any, running.
void SpareWorkspace::keep(std::stop_token end, std::stop_token keeping)
{
    std::stop_source interrupt;
    std::stop_callback onEnd(end, [&interrupt] { interrupt.request_stop(); });
    std::stop_callback onTake(keeping, [&interrupt] { interrupt.request_stop(); });
    const auto interrupted = interrupt.get_token();
    platform::Backoff backoff;
    std::string lastFailure; // told once until a spare answers, not at every try
    while (runner_.waitUntilPrepared(interrupted)) {
        // A launch is quick once the image is here, and a rental arriving meanwhile waits for it
        // rather than race its own start against it.
        const auto token = newRentalToken();
        const auto started = token ? runner_.start(*token, end) : Result<>(failure("no random source for its token"));
        if (end.stop_requested())
            return;
        if (!started) {
            const auto& reason = started.error().message;
            if (reason != lastFailure)
                activity_.record(ActivityKind::workspace, "Spare workspace not started: " + reason + "; trying again");
            lastFailure = reason;
        } else {
            {
                std::lock_guard lock(mutex_);
                spareToken_ = *token;
            }
            const auto watched = watch(*token, interrupted, backoff);
            if (watched == Watched::interrupted)
                return;
            activity_.record(ActivityKind::workspace,
                watched == Watched::ended ? "Spare workspace ended; starting another"
                                          : "Spare workspace did not answer in time; starting another");
            lastFailure.clear();
            std::lock_guard lock(mutex_);
            spareToken_.reset();
        }
        runner_.stop({}); // what is left of it
        if (!clock_.waitFor(backoff.next(), interrupted))
            return;
    }
}

SpareWorkspace::Watched SpareWorkspace::watch(
    const std::string& token, std::stop_token interrupted, platform::Backoff& backoff)
{
    std::stop_source gone; // the spare has ended, or the keeper is interrupted
    std::stop_callback forward(interrupted, [&gone] { gone.request_stop(); });
    std::jthread ending([this, &gone](std::stop_token stop) {
        if (runner_.waitUntilEnded(stop))
            gone.request_stop();
    });
    const bool answered = options_.notebookOrigin.empty()
        || waitUntilWorkspaceAnswers(options_.notebookOrigin, token, gone.get_token(), clock_, options_.answerLimit);
    if (answered) {
        activity_.record(ActivityKind::workspace,
            options_.notebookOrigin.empty() ? "Spare workspace started: the next rental takes it"
                                            : "Spare workspace ready: the next rental starts at once");
        backoff = {};
        platform::sleepUntilStopped(gone.get_token());
    }
    if (interrupted.stop_requested())
        return Watched::interrupted;
    return answered || gone.stop_requested() ? Watched::ended : Watched::silent;
}

} // namespace kestrova
