#include "server/billing.hpp"

#include <algorithm>

namespace kestrova::server {

namespace {
constexpr Millis minute = 60'000;

Paise costOf(std::int64_t minutes, Paise hourlyRate) { return (minutes * hourlyRate + 30) / 60; }
} // namespace

Bill billFor(Millis elapsed, Paise hourlyRate)
{
    const std::int64_t started = elapsed <= 0 ? 1 : (elapsed + minute - 1) / minute;
    return Bill{started, costOf(started, hourlyRate)};
}

Paise platformFee(Paise cost, std::int64_t basisPoints)
{
    if (cost <= 0 || basisPoints <= 0)
        return 0;
    return std::min(cost, (cost * basisPoints + 5'000) / 10'000);
}

Paise oneMinuteCost(Paise hourlyRate) { return costOf(1, hourlyRate); }

std::int64_t minutesCovered(Paise balance, Paise hourlyRate)
{
    if (balance < 0)
        return 0;
    // The estimate is within a minute of the answer either way: costs round to the paisa.
    auto minutes = balance * 60 / hourlyRate;
    while (minutes > 0 && costOf(minutes, hourlyRate) > balance)
        --minutes;
    while (costOf(minutes + 1, hourlyRate) <= balance)
        ++minutes;
    return minutes;
}

} // namespace kestrova::server
