#pragma once
// How a machine's rentals went, as renters see it on the list. Pure; thread-safe.

#include "server/store.hpp"

#include <optional>
#include <vector>

namespace kestrova::server {

struct Reliability {
    std::int64_t rentals = 0; // ended, except those the renter stopped before they were ready
    std::int64_t served = 0; // of those, the ones that became ready and did not end by host silence
    std::optional<Millis> medianReadyTime; // from start to ready, over the rentals that became ready
};

// `rentals`: every rental of one machine, running or ended.
Reliability reliabilityOf(const std::vector<Rental>& rentals);

} // namespace kestrova::server
