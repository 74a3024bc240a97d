#pragma once
// One hosting period, from a registration the marketplace took until StopHosting or the agent's
// end: the machine's credentials and price, the rental watcher that polls its status, the spare
// workspace, the owner-pause watcher, and at most one rental. Thread-safe; owned by App, whose
// services outlive it.

#include "agent/activity/activity.hpp"
#include "agent/clock.hpp"
#include "agent/endpoint/workspace_endpoint.hpp"
#include "agent/gpu/owner_pause_watcher.hpp"
#include "agent/rental_session.hpp"
#include "agent/workspace/spare_workspace.hpp"
#include "agent/workspace/workspace_runner.hpp"
#include "backend/marketplace_client.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

namespace kestrova {

struct HostingSettings {
    bool warmWorkspace = true; // keep a spare workspace while listed and not rented
    // Between the starts of two status polls that heard nothing new, at least this long.
    std::chrono::milliseconds pollInterval{std::chrono::seconds(3)};
    // How long a poll asks the backend to hold it until the status moves; zero: polls do not wait.
    std::chrono::seconds statusWait{20};
    SpareOptions spare;
    std::string notebookOrigin; // asked for the rental's activity; empty: none is reported
    std::chrono::milliseconds activityInterval{std::chrono::minutes(1)};
    OwnerPauseSettings ownerPause;
};

// What every hosting period of one agent uses; App owns it all.
struct HostingServices {
    const backend::MarketplaceClient& client;
    WorkspaceRunner& runner;
    WorkspaceEndpointFactory* endpoints; // null: no public endpoint per rental
    const AgentView& agent;
    ActivitySink& activity;
    const Clock& clock;
    const std::atomic<bool>& pauseForOwner;
    const HostingSettings& settings;
};

class HostingSession {
public:
    // Tells the runner that hosting began and starts keeping a spare.
    HostingSession(const HostingServices& services, backend::MachineCredentials machine, std::string price);
    // Starts the rental and owner-pause watchers; once.
    void startWatching();
    // end()
    ~HostingSession();
    HostingSession(const HostingSession&) = delete;
    HostingSession& operator=(const HostingSession&) = delete;

    const backend::MachineCredentials& machine() const { return machine_; }
    const std::string& price() const { return price_; }
    bool isRented() const;
    bool isPaused() const { return ownerPause_ && ownerPause_->paused(); } // once watching
    // The period's threads have returned: destroying it waits for nothing.
    bool finished() const;

    // StopHosting's steps: removes the machine from the marketplace, ends the period (a watcher
    // busy with a request or a docker command finishes it first), releases a rental and the spare.
    // Returns without waiting for the watchers.
    void stop();
    // The agent's end: cuts short every request, wait and child process of the period, joins its
    // threads and closes the spare and the rental's endpoint; sends nothing to the backend. The
    // session still answers machine() meanwhile, for an endpoint that asks. Idempotent.
    void end();

private:
    struct NotRented { };
    struct Starting { };
    using Rental = std::variant<NotRented, Starting, std::shared_ptr<RentalSession>>; // the pointer never null

    void pollRentalStatus(std::stop_token abort);
    // One poll, cut short by the agent's end (`abort`) and by the period's.
    Result<std::string> askStatus(const std::stop_token& abort) const;
    void beginRental(const std::stop_token& abort);
    void endRental(const std::stop_token& abort);
    std::shared_ptr<RentalSession> rental() const;
    bool rentalInProgress() const;
    std::jthread keepPolling();

    const HostingServices services_;
    const backend::MachineCredentials machine_; // the token never goes into a log or a result
    const std::string price_;
    std::stop_source ended_;
    mutable std::mutex mutex_; // guards rental_; never held across I/O, a child process or a wait
    Rental rental_;
    std::unique_ptr<SpareWorkspace> spare_; // set before the watchers start, when a spare is kept
    std::optional<OwnerPauseWatcher> ownerPause_; // set by startWatching, before the rental watcher
    std::atomic<bool> watching_{false};
    std::jthread watcher_; // last: joined first
};

} // namespace kestrova
