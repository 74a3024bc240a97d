#pragma once
// What a rental costs. Pure functions; thread-safe.

#include "devbackend/store.hpp"

namespace kestrova::devbackend {

// Whole minutes started, at least one; cost of those minutes at the hourly rate, to the paisa.
Bill billFor(Millis elapsed, double hourlyRate);
// What one minute costs: the least balance a renter needs to start.
Paise oneMinuteCost(double hourlyRate);

} // namespace kestrova::devbackend
