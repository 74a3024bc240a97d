#pragma once
// What a rental costs. Pure functions; thread-safe.

#include "server/store.hpp"

namespace kestrova::server {

// The least hourly rate a machine is listed at: below it some billed minutes would round to no
// paise at all (a minute of n costs ⌊(n·rate + 30)/60⌋ paise in total, at least n only from 60 on).
constexpr Paise minimumHourlyRate = 60;

// Whole minutes started, at least one; cost of those minutes at the hourly rate, to the paisa
// (half a paisa rounds up). Rates are paise per hour, not negative.
Bill billFor(Millis elapsed, Paise hourlyRate);
// The marketplace's part of `cost` at `basisPoints` hundredths of a percent (0 to 9999), to the
// paisa, half a paisa rounding up; never more than the cost, so the host's part is never negative.
Paise platformFee(Paise cost, std::int64_t basisPoints);
// What one minute costs: the least balance a renter needs to start.
Paise oneMinuteCost(Paise hourlyRate);
// The most whole minutes whose cost `balance` covers (0 when not even one); `hourlyRate` > 0.
std::int64_t minutesCovered(Paise balance, Paise hourlyRate);

} // namespace kestrova::server
