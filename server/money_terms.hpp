#pragma once
// What the marketplace keeps of each rental and when hosts may take their earnings out.

#include "server/store.hpp"

#include <cstdint>

namespace kestrova::server {

struct MoneyTerms {
    // The marketplace's fee in hundredths of a percent of each billed rental, below 10000.
    std::int64_t feeBasisPoints = 0;
    // The least amount a payout may be: the payouts service charges per transfer.
    Paise payoutMinimum = 10'000;
};

} // namespace kestrova::server
