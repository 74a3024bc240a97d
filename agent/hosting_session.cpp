#include "agent/hosting_session.hpp"

#include "contract/members.hpp"

#include <utility>

namespace kestrova {

HostingSession::HostingSession(const HostingServices& services, backend::MachineCredentials machine, std::string price)
    : services_(services),
      machine_(std::move(machine)),
      price_(std::move(price))
{
    services_.runner.hostingStarted(services_.activity);
    // Before the watchers: a rental they see takes the spare instead of running beside one.
    if (services_.settings.warmWorkspace)
        spare_ = std::make_unique<SpareWorkspace>(
            services_.runner, services_.activity, services_.clock, services_.settings.spare);
}

void HostingSession::startWatching()
{
    ownerPause_.emplace(OwnerPauseSubject{.client = services_.client,
                            .machine = machine_,
                            .enabled = services_.pauseForOwner,
                            .rentalInProgress = [this] { return rentalInProgress(); }},
        services_.settings.ownerPause, services_.clock, services_.activity, ended_.get_token());
    watching_.store(true);
    watcher_ = std::jthread([this](std::stop_token abort) {
        pollRentalStatus(abort);
        watching_.store(false);
    });
}

HostingSession::~HostingSession() { end(); }

void HostingSession::end()
{
    if (watcher_.joinable()) {
        watcher_.request_stop();
        watcher_.join();
    }
    ownerPause_.reset(); // joins
    services_.runner.hostingStopped(); // joins its preparation, which tells the activity
    if (spare_)
        spare_->close();
    std::shared_ptr<RentalSession> current;
    {
        std::lock_guard lock(mutex_);
        if (auto* held = std::get_if<std::shared_ptr<RentalSession>>(&rental_))
            current = std::move(*held);
        rental_ = NotRented{};
    }
    current.reset(); // closes the reports and the endpoint, leaving the workspace to its runner
}

bool HostingSession::isRented() const { return rental() != nullptr; }

bool HostingSession::finished() const { return !watching_.load() && (!ownerPause_ || ownerPause_->finished()); }

void HostingSession::stop()
{
    if (!machine_.id.empty())
        (void)services_.client.removeMachine(machine_); // leaving goes ahead whatever the marketplace says
    ended_.request_stop();
    services_.runner.hostingStopped();
    // Looked at after the period ended: a rental the watcher stores from now on is its own to undo.
    if (const auto current = rental())
        current->release({});
    if (spare_)
        spare_->close();
    services_.activity.record(ActivityKind::hosting, "Hosting stopped");
}

// `ended_` ends the hosting period; `abort` (the thread's own token) ends the agent and cuts
// short everything the watcher is blocked in.
//
// Each poll tells the backend what the watcher holds, so a backend that waits answers once that is
// no longer true; one that answers at once is asked again a poll interval after the last ask.
void HostingSession::pollRentalStatus(std::stop_token abort)
{
    const auto ended = ended_.get_token();
    auto nextAsk = services_.clock.now() + services_.settings.pollInterval;
    while (!ended.stop_requested()) {
        // Only destruction cuts the pause short.
        if (!services_.clock.waitUntil(nextAsk, abort))
            return;
        nextAsk = services_.clock.now() + services_.settings.pollInterval;
        const auto status = askStatus(abort);
        if (abort.stop_requested())
            return;
        // A reply that arrives after hosting stopped belongs to a period that is over.
        if (!status || ended.stop_requested())
            continue;
        if (*status == contract::machineStatus::rented && !isRented())
            beginRental(abort);
        else if (*status == contract::machineStatus::available && isRented())
            endRental(abort);
    }
}

Result<std::string> HostingSession::askStatus(const std::stop_token& abort) const
{
    const auto wait = services_.settings.statusWait;
    if (wait.count() <= 0)
        return services_.client.machineStatus(machine_, abort);
    std::stop_source cut;
    const std::stop_callback onAbort(abort, [&cut] { cut.request_stop(); });
    const std::stop_callback onEnd(ended_.get_token(), [&cut] { cut.request_stop(); });
    const auto* held = isRented() ? contract::machineStatus::rented : contract::machineStatus::available;
    return services_.client.machineStatus(machine_, cut.get_token(), backend::StatusWait{held, wait});
}

void HostingSession::beginRental(const std::stop_token& abort)
{
    {
        std::lock_guard lock(mutex_);
        rental_ = Starting{};
    }
    const RentalStart start{.runner = services_.runner,
        .spare = spare_.get(),
        .endpoints = services_.endpoints,
        .agent = services_.agent,
        .activity = services_.activity,
        .clock = services_.clock,
        .notebookOrigin = services_.settings.notebookOrigin,
        .activityInterval = services_.settings.activityInterval,
        .keepPolling = [this] { return keepPolling(); }};
    std::shared_ptr<RentalSession> started = RentalSession::start(start, ended_.get_token(), abort);
    bool stored = false;
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock: either stop() (which ends the period before it looks at the
        // rental) sees this rental, or this check sees the period's end.
        stored = started && !ended_.stop_requested();
        if (stored)
            rental_ = started;
        else
            rental_ = NotRented{};
    }
    if (started && !stored)
        started->abandon(abort);
}

void HostingSession::endRental(const std::stop_token& abort)
{
    services_.activity.record(ActivityKind::rental, "Rental ended");
    if (const auto current = rental())
        current->release(abort);
    {
        std::lock_guard lock(mutex_);
        rental_ = NotRented{};
    }
    if (spare_)
        spare_->resume();
}

std::shared_ptr<RentalSession> HostingSession::rental() const
{
    std::lock_guard lock(mutex_);
    const auto* current = std::get_if<std::shared_ptr<RentalSession>>(&rental_);
    return current ? *current : nullptr;
}

bool HostingSession::rentalInProgress() const
{
    std::lock_guard lock(mutex_);
    return !std::holds_alternative<NotRented>(rental_);
}

// The backend hears from this host only through its polls, and ends the rental of a host that
// falls silent: a container start that downloads the image for minutes, or a spare's launch that
// a rental waits for, must not look like one. The polls go on beside it until the returned thread
// goes; their answers are for the polls after it.
std::jthread HostingSession::keepPolling()
{
    return std::jthread([this](std::stop_token started) {
        const auto ended = ended_.get_token();
        while (services_.clock.waitFor(services_.settings.pollInterval, started) && !ended.stop_requested())
            (void)services_.client.machineStatus(machine_, started);
    });
}

} // namespace kestrova
