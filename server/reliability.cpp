#include "server/reliability.hpp"

#include <algorithm>

namespace kestrova::server {

namespace {
// Of an even count, the mean of the middle two, to the millisecond.
std::optional<Millis> median(std::vector<Millis> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    if (values.size() % 2)
        return values[middle];
    return values[middle - 1] + (values[middle] - values[middle - 1]) / 2;
}
} // namespace

Reliability reliabilityOf(const std::vector<Rental>& rentals)
{
    Reliability reliability;
    std::vector<Millis> readyTimes;
    for (const Rental& rental : rentals) {
        if (rental.readyAt)
            readyTimes.push_back(*rental.readyAt - rental.startedAt);
        // A renter who gives up before the workspace is ready says nothing about the host.
        if (!rental.ended || (rental.endReason == EndReason::stopped && !rental.readyAt))
            continue;
        ++reliability.rentals;
        if (rental.readyAt && rental.endReason != EndReason::hostSilent)
            ++reliability.served;
    }
    reliability.medianReadyTime = median(std::move(readyTimes));
    return reliability;
}

} // namespace kestrova::server
