// Rentals that end by themselves, each billed as a stop would be at a moment of its own:
// - the wallet runs dry: at the first minute boundary, counted from the ready time, where the
//   renter's balance cannot pay the next whole minute; billed up to that boundary;
// - no address within the ready limit: at start + limit, billed nothing;
// - the host falls silent: at its last contact + the silence limit, billed up to that contact;
// - the renter's time is up: at ready + the minutes chosen at the start, billed exactly those;
// - the notebook sits idle: at its last reported activity (never before ready) + the idle minutes
//   chosen at the start, billed up to then; never for a rental whose host reported no activity.
// Balances, contacts and addresses change only inside the rules' transactions, so the ends are
// decided lazily: each running rental carries a due time, the earliest its end can be; every
// operation but the machine list first settles the rentals whose due time has come, each looked at
// again with its rows locked, and either ended or given its new due time; the settle ticker does the
// same twice a second.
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

Millis MarketplaceRules::dueTimeOf(const Rental& rental, Millis lastHeardAt, Paise balance) const
{
    return dueEnd(rental, lastHeardAt, balance, limits_).at;
}

Millis MarketplaceRules::dueTimeOf(StoreTransaction& data, const Rental& rental) const
{
    return dueTimeOf(rental, data.machine(rental.machineID).value().lastHeardAt, data.balance(rental.renterID));
}

void MarketplaceRules::refreshDueTime(StoreTransaction& data, const std::string& rentalID) const
{
    if (const auto rental = data.rental(rentalID); rental && !rental->ended)
        data.setRentalDueAt(rentalID, dueTimeOf(data, *rental));
}

bool MarketplaceRules::settleFirstDue(Millis now)
{
    bool more = false;
    std::optional<Rental> ended;
    const auto settled = store_.write("settle", [&](StoreTransaction& data) -> Result<> {
        ended.reset();
        const auto due = data.firstDueCheck();
        more = due && due->at <= now;
        if (!more)
            return {};
        const auto seen = data.rental(due->rentalID).value();
        const std::string hostID = data.machine(seen.machineID).value().hostID;
        data.lock({{seen.machineID}, {seen.id}, {seen.renterID, hostID}});
        const Rental rental = data.rental(seen.id).value(); // as it stands now that it is held
        if (rental.ended)
            return {}; // another writer ended it meanwhile
        const DueEnd end
            = dueEnd(rental, data.machine(rental.machineID).value().lastHeardAt, data.balance(rental.renterID), limits_);
        // Its due time was the earliest its end could be. Another rental may end before this one
        // really does and pay its renter as a host, so it ends only when none is due before it.
        const auto next = data.firstDueCheck(rental.id);
        if (end.at <= now && (!next || end.at <= next->at)) {
            endAndBill(data, rental, end.at, end.billedUntil, end.reason);
            ended = rental;
        } else
            data.setRentalDueAt(rental.id, end.at);
        return {};
    });
    if (settled.ok() && ended)
        tell(*ended);
    return settled.ok() && more;
}

void MarketplaceRules::settleDueEnds(Millis now)
{
    // Each step ends a rental or moves its due time later, so this ends; the bound only keeps a
    // flood of due rentals from holding one request for long (the next requests go on with it).
    for (int step = 0; step < 1000 && settleFirstDue(now); ++step) {
    }
}

} // namespace kestrova::server
