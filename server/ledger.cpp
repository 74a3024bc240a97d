// A user's money movements, read back from what moved the balance: every credited payment, and
// every ended rental the user took (paid) or hosted (earned), unbilled ones included. Nothing else
// changes a balance, so the amounts add up to it.
#include "server/marketplace_rules.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace kestrova::server {

Result<std::vector<LedgerEntry>> MarketplaceRules::ledger(const std::string& userID)
{
    return settledRead("ledger", clock_(), [&](StoreTransaction& data) -> Result<std::vector<LedgerEntry>> {
        std::map<std::string, std::string> gpuNames; // machine id → its GPU
        auto gpuName = [&](const std::string& machineID) -> const std::string& {
            auto found = gpuNames.find(machineID);
            if (found == gpuNames.end())
                found = gpuNames.emplace(machineID, data.machine(machineID).value().gpuName).first;
            return found->second;
        };
        std::vector<LedgerEntry> entries;
        auto addRentals = [&](const std::vector<Rental>& rentals, LedgerEntry::Kind kind, Paise sign) {
            for (const Rental& rental : rentals) {
                entries.push_back({kind, rental.endedAt, sign * rental.bill.cost, rental.id, gpuName(rental.machineID),
                    rental.bill.minutes, rental.endReason});
            }
        };
        addRentals(data.endedRentalsOf(userID), LedgerEntry::Kind::rental, -1);
        addRentals(data.endedRentalsHostedBy(userID), LedgerEntry::Kind::earning, 1);
        for (const TopUp& topUp : data.topUpsOf(userID))
            entries.push_back({LedgerEntry::Kind::topUp, topUp.at, topUp.amount});

        // Newest first; entries of the same moment in a fixed order, so the list reads the same each time.
        std::sort(entries.begin(), entries.end(), [](const LedgerEntry& a, const LedgerEntry& b) {
            return std::tie(b.at, a.kind, a.rentalID) < std::tie(a.at, b.kind, b.rentalID);
        });
        return entries;
    });
}

} // namespace kestrova::server
