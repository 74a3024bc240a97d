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
    const std::int64_t started = elapsed <= 0 ? 1 : (elapsed + minute - 1) / minute;
    return Bill{started, costOf(started, hourlyRate)};
}

Paise oneMinuteCost(double hourlyRate) { return costOf(1, hourlyRate); }

std::int64_t minutesCovered(Paise balance, double hourlyRate)
{
    if (balance < 0)
        return 0;
    // The estimate is within a minute of the answer either way: costs round to the paisa.
    auto minutes = static_cast<std::int64_t>(static_cast<double>(balance) * 60.0 / (hourlyRate * 100.0));
    while (minutes > 0 && costOf(minutes, hourlyRate) > balance)
        --minutes;
    while (costOf(minutes + 1, hourlyRate) <= balance)
        ++minutes;
    return minutes;
}

} // namespace kestrova::devbackend
