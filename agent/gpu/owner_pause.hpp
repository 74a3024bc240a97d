#pragma once
// Whether a hosting machine steps aside for its owner, decided from what the GPU is doing and the
// time: while it is listed and not rented, another program computing on the GPU, or the GPU at
// least half busy for 30 s, pauses it; 2 minutes of an idle GPU resume it. Samples taken during a
// rental are the workspace's own and decide nothing, so a rental is never cut short, and a sample
// nvidia-smi could not give decides nothing either. Pure: the caller brings the samples and the
// clock. Not thread-safe; one per hosting period.

#include "agent/gpu/gpu_use.hpp"

#include <chrono>
#include <optional>

namespace kestrova {

struct OwnerPauseLimits {
    int busyUtilisation = 50; // percent from which the GPU counts as busy
    std::chrono::milliseconds busyFor{std::chrono::seconds(30)}; // busy that long without a compute program: paused
    std::chrono::milliseconds idleFor{std::chrono::minutes(2)}; // idle that long: resumed
};

class OwnerPause {
public:
    using Clock = std::chrono::steady_clock;

    explicit OwnerPause(OwnerPauseLimits limits = {}) : limits_(limits) { }

    // One sample at `now` (empty: unknown); gives whether the machine should now be paused.
    // An unknown sample or a rental keeps the decision and starts the busy and idle spans over.
    bool update(std::optional<GpuUse> use, bool rented, Clock::time_point now);
    bool paused() const { return paused_; }

private:
    OwnerPauseLimits limits_;
    bool paused_ = false;
    std::optional<Clock::time_point> busySince_; // utilisation at or over the limit in every sample since
    std::optional<Clock::time_point> idleSince_; // no compute program and utilisation under the limit since
};

} // namespace kestrova
