#pragma once
// The pause before trying again after a failure (the tunnel, the address report, a spare workspace):
// half a second after the first failure, doubling up to 30 s.
// One per retry loop; not thread-safe.

#include <chrono>
#include <stop_token>

namespace kestrova::platform {

class Backoff {
public:
    // Sleeps the current pause, then doubles it. False when `stop` was requested (at once).
    bool wait(std::stop_token stop);
    // The current pause, doubling it: for a caller that waits on a clock of its own.
    std::chrono::milliseconds next();

private:
    std::chrono::milliseconds pause_{500};
};

} // namespace kestrova::platform
