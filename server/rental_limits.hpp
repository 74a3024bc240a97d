#pragma once
// How long the marketplace waits on a host before it stops counting on it.

#include "server/clock.hpp"

namespace kestrova::server {

struct RentalLimits {
    // A host not heard from for this long is offline: its machine leaves the list and its running
    // rental ends. Ten missed status polls of the agent.
    Millis hostSilence = 30'000;
    // A rental whose workspace has no address this long after its start ends, billed nothing.
    Millis ready = 300'000;
};

} // namespace kestrova::server
