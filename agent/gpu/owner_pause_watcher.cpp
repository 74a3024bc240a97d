#include "agent/gpu/owner_pause_watcher.hpp"

#include "agent/gpu/gpu_use.hpp"

namespace kestrova {

OwnerPauseWatcher::OwnerPauseWatcher(OwnerPauseSubject subject, OwnerPauseSettings settings, const Clock& clock,
    ActivitySink& activity, std::stop_token hostingEnded)
    : subject_(std::move(subject)),
      settings_(settings),
      clock_(clock),
      activity_(activity),
      hostingEnded_(std::move(hostingEnded)),
      thread_([this](std::stop_token abort) {
          run(abort);
          finished_.store(true);
      })
{
}

void OwnerPauseWatcher::run(std::stop_token abort)
{
    OwnerPause decision(settings_.limits);
    bool marketplacePaused = false;
    while (!hostingEnded_.stop_requested()) {
        if (!clock_.waitFor(settings_.checkInterval, abort))
            return;
        const bool wanted = wantedPaused(decision, abort);
        if (abort.stop_requested())
            return;
        if (wanted == marketplacePaused || hostingEnded_.stop_requested() || subject_.machine.id.empty())
            continue;
        const auto taken = subject_.client.pauseMachine(subject_.machine, wanted, abort);
        if (abort.stop_requested())
            return;
        if (!taken) {
            tellRefusal(wanted, taken.error().message);
            continue;
        }
        lastRefusal_.clear();
        marketplacePaused = wanted;
        // A stop in the meantime ends the pause with the listing.
        if (!hostingEnded_.stop_requested())
            paused_.store(wanted);
        activity_.record(ActivityKind::pause,
            wanted ? "Paused while you use your GPU: renters cannot take this machine"
                   : "Resumed: your GPU is free again, renters can take this machine");
    }
}

bool OwnerPauseWatcher::wantedPaused(OwnerPause& decision, std::stop_token abort)
{
    if (!subject_.enabled.load()) {
        decision = OwnerPause(settings_.limits);
        return false;
    }
    // A rental that began or ended while nvidia-smi looked may own what it saw.
    const bool rentedBefore = subject_.rentalInProgress();
    const auto use = probeGPUUse(settings_.queryLimit, std::move(abort));
    const bool rented = rentedBefore || subject_.rentalInProgress();
    return decision.update(use, rented, clock_.now());
}

void OwnerPauseWatcher::tellRefusal(bool wanted, const std::string& refusal)
{
    if (refusal != lastRefusal_)
        activity_.record(ActivityKind::pause,
            (wanted ? "Pause not taken by the marketplace: " : "Resume not taken by the marketplace: ") + refusal);
    lastRefusal_ = refusal;
}

} // namespace kestrova
