#pragma once
// The owner-pause loop of one hosting period: while listed, looks at the GPU every check interval
// and pauses or resumes the machine at the marketplace as the owner's use of it says (OwnerPause
// decides). A request the marketplace does not take is sent again at the next look and told to the
// host once per reason. paused() is thread-safe; the watcher lives inside its hosting session, and
// everything it is given outlives it.

#include "agent/activity/activity.hpp"
#include "agent/clock.hpp"
#include "agent/gpu/owner_pause.hpp"
#include "backend/marketplace_client.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace kestrova {

struct OwnerPauseSettings {
    OwnerPauseLimits limits;
    std::chrono::milliseconds checkInterval{std::chrono::seconds(5)}; // between looks at the GPU
    std::chrono::milliseconds queryLimit{gpuUseQueryLimit}; // a hung nvidia-smi is given up after this
};

// What the watcher reads of its hosting period, each at the moment it needs it.
struct OwnerPauseSubject {
    const backend::MarketplaceClient& client;
    backend::MachineCredentials machine;
    const std::atomic<bool>& enabled; // the host's switch; off resumes at the next look
    std::function<bool()> rentalInProgress; // starting, running or ending: the GPU is the workspace's
};

class OwnerPauseWatcher {
public:
    // Starts looking at once. `hostingEnded` stops it between steps; destruction cuts short the
    // pending look, request or pause and joins.
    OwnerPauseWatcher(OwnerPauseSubject subject, OwnerPauseSettings settings, const Clock& clock,
        ActivitySink& activity, std::stop_token hostingEnded);

    // The marketplace took this machine's pause and no resume since.
    bool paused() const { return paused_.load(); }
    // The loop has returned (hosting ended, or destruction began).
    bool finished() const { return finished_.load(); }

private:
    void run(std::stop_token abort);
    bool wantedPaused(OwnerPause& decision, std::stop_token abort);
    void tellRefusal(bool wanted, const std::string& refusal);

    const OwnerPauseSubject subject_;
    const OwnerPauseSettings settings_;
    const Clock& clock_;
    ActivitySink& activity_;
    const std::stop_token hostingEnded_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> finished_{false};
    std::string lastRefusal_; // the loop's own
    std::jthread thread_; // last: starts once everything it uses exists
};

} // namespace kestrova
