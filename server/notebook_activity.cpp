// The host's reports of its renter's notebook activity, which the idle end counts from
// (automatic_ends.cpp). A host that never reports leaves its rentals without an idle end.
#include "server/marketplace_rules.hpp"

#include <algorithm>

namespace kestrova::server {

Result<bool> MarketplaceRules::reportActivity(const std::string& machineID, std::optional<Millis> lastActivity)
{
    const Millis now = clock_();
    // What is due by now ends first: a report that comes after the idle end does not revive the rental.
    const bool counts = lastActivity && *lastActivity <= now + clockSkewAllowance;
    bool rented = false;
    auto reported = settledWrite("activity", now, [&](StoreTransaction& data) -> Result<bool> {
        data.lock({.machines = {machineID}});
        rented = false;
        const auto machine = data.machine(machineID);
        if (!machine || !machine->listed)
            return Error{ErrorKind::notFound, "Machine not found"};
        data.setLastHeardAt(machineID, now);
        const auto rental = data.runningRentalOn(machineID);
        if (!rental)
            return counts;
        rented = true;
        if (counts) {
            data.setRentalActivity(rental->id, std::min(*lastActivity, now));
            // The first report gives the rental an idle end, which may come before any other.
            if (!rental->lastActivityAt)
                refreshDueTime(data, rental->id);
        }
        return counts;
    });
    if (reported.ok() && !rented)
        return Error{ErrorKind::conflict, "The machine has no running rental"};
    return reported;
}

} // namespace kestrova::server
