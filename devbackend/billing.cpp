/*
 * Bills by started minutes and rounds once, on the total: one minute at 50 an hour is 83 paise,
 * sixty are 5000.
 */
#include "devbackend/billing.hpp"

#include <cmath>

namespace kestrova::devbackend {

namespace {
constexpr Millis minute = 60'000;

Paise costOf(std::int64_t minutes, double hourlyRate)
{
    return std::llround(static_cast<double>(minutes) * hourlyRate * 100.0 / 60.0);
}
} // namespace

Bill billFor(Millis elapsed, double hourlyRate)
{
    // Rounds up: 60,000 ms is one minute, 60,001 ms two.
    const std::int64_t started = elapsed <= 0 ? 1 : (elapsed + minute - 1) / minute;
    return Bill{started, costOf(started, hourlyRate)};
}

Paise oneMinuteCost(double hourlyRate) { return costOf(1, hourlyRate); }

} // namespace kestrova::devbackend
