// Rentals that end by themselves, each billed as a stop would be at a moment of its own:
// - the wallet runs dry: at the first minute boundary, counted from the ready time, where the
//   renter's balance cannot pay the next whole minute; billed up to that boundary;
// - no address within the ready limit: at start + limit, billed nothing;
// - the host falls silent: at its last contact + the silence limit, billed up to that contact;
// - the renter's time is up: at ready + the minutes chosen at the start, billed exactly those;
// - the notebook sits idle: at its last reported activity (never before ready) + the idle minutes
//   chosen at the start, billed up to then; never for a rental whose host reported no activity.
// Balances, contacts and addresses change only inside the rules' transactions, so the ends are
// decided lazily: every write ends what is due at its own time before it changes anything, and
// reads first settle what has fallen due since.
#include "server/billing.hpp"
#include "server/marketplace_rules.hpp"

#include <algorithm>
#include <limits>

namespace kestrova::server {

namespace {
constexpr Millis minute = 60'000;
constexpr Millis never = std::numeric_limits<Millis>::max();

struct DueEnd {
    Millis at = never;
    Millis billedUntil = never;
    EndReason reason = EndReason::stopped;
};

Millis later(Millis time, Millis limit) { return time > never - limit ? never : time + limit; }

Millis minutesAfter(Millis time, std::int64_t minutes)
{
    return minutes > (never - time) / minute ? never : time + minutes * minute;
}

// The balance is the renter's before this rental is billed; it covered the first minute at the start.
Millis dryEnd(const Rental& rental, Paise balance)
{
    if (!rental.readyAt)
        return never;
    return minutesAfter(*rental.readyAt, std::max<std::int64_t>(1, minutesCovered(balance, rental.hourlyRate)));
}

Millis timeUpEnd(const Rental& rental)
{
    return rental.readyAt && rental.maxMinutes ? minutesAfter(*rental.readyAt, *rental.maxMinutes) : never;
}

Millis idleEnd(const Rental& rental)
{
    if (!rental.readyAt || !rental.idleMinutes || !rental.lastActivityAt)
        return never;
    return minutesAfter(std::max(*rental.readyAt, *rental.lastActivityAt), *rental.idleMinutes);
}

// The earliest of the rental's ends; of ends at the same moment, the one billing least (the
// renter's own choices before the wallet, when they bill alike).
DueEnd dueEnd(const Rental& rental, Millis lastHeardAt, Paise balance, const RentalLimits& limits)
{
    const Millis dry = dryEnd(rental, balance);
    const Millis timeUp = timeUpEnd(rental);
    const Millis idle = idleEnd(rental);
    const DueEnd candidates[] = {
        {later(lastHeardAt, limits.hostSilence), lastHeardAt, EndReason::hostSilent},
        {rental.readyAt ? never : later(rental.startedAt, limits.ready), never, EndReason::notReady},
        {idle, idle, EndReason::idle},
        {timeUp, timeUp, EndReason::maxTime},
        {dry, dry, EndReason::walletEmpty},
    };
    return *std::min_element(std::begin(candidates), std::end(candidates),
        [](const DueEnd& a, const DueEnd& b) { return a.at < b.at; });
}
} // namespace

Millis MarketplaceRules::endDueRentals(StoreTransaction& data, Millis now, std::vector<Rental>& ended) const
{
    // Earliest first: a host paid by one end may be a renter whose own end then moves later.
    for (;;) {
        std::optional<Rental> first;
        DueEnd firstEnd;
        for (const Rental& rental : data.runningRentals()) {
            const Millis lastHeardAt = data.machine(rental.machineID).value().lastHeardAt;
            const DueEnd end = dueEnd(rental, lastHeardAt, data.balance(rental.renterID), limits_);
            if (end.at < firstEnd.at) {
                first = rental;
                firstEnd = end;
            }
        }
        if (!first || firstEnd.at > now)
            return firstEnd.at;
        endAndBill(data, *first, firstEnd.at, firstEnd.billedUntil, firstEnd.reason);
        ended.push_back(*first);
    }
}

void MarketplaceRules::settleDueEnds(Millis now)
{
    // Other processes start rentals and move balances this one never hears of: its idea of the next
    // due end holds only when it is the only writer.
    const bool remembered = !store_.sharedWithOtherProcesses();
    if (remembered && now < nextDueEnd_.load())
        return;
    std::lock_guard lock(settleMutex_);
    if (remembered && now < nextDueEnd_.load())
        return;
    Millis next = 0;
    std::vector<Rental> ended;
    const auto settled = store_.write("settle", [&](StoreTransaction& data) -> Result<> {
        ended.clear();
        next = endDueRentals(data, now, ended);
        return {};
    });
    if (!settled.ok())
        return;
    nextDueEnd_ = next;
    for (const Rental& rental : ended)
        tell(rental);
}

void MarketplaceRules::dueEndsChanged()
{
    std::lock_guard lock(settleMutex_);
    nextDueEnd_ = 0;
}

} // namespace kestrova::server
