// A user's money movements, read back from what moved the balance: every credited payment, every
// ended rental the user took (paid) or hosted (earned, and the marketplace's fee on it), unbilled
// ones included, and every payout with its return when it was reversed or failed. Nothing else
// changes a balance, so the amounts add up to it.
#include "server/marketplace_rules.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace kestrova::server {

std::vector<LedgerEntry> MarketplaceRules::ledgerIn(StoreTransaction& data, const std::string& userID)
{
    std::map<std::string, std::string> gpuNames; // machine id → its GPU
    auto gpuName = [&](const std::string& machineID) -> const std::string& {
        auto found = gpuNames.find(machineID);
        if (found == gpuNames.end())
            found = gpuNames.emplace(machineID, data.machine(machineID).value().gpuName).first;
        return found->second;
    };
    std::vector<LedgerEntry> entries;
    auto rentalEntry = [&](const Rental& rental, LedgerEntry::Kind kind, Paise amount) {
        entries.push_back({kind, rental.endedAt, amount, rental.id, gpuName(rental.machineID), rental.bill.minutes,
            rental.endReason});
    };
    for (const Rental& rental : data.endedRentalsOf(userID))
        rentalEntry(rental, LedgerEntry::Kind::rental, -rental.bill.cost);
    for (const Rental& rental : data.endedRentalsHostedBy(userID)) {
        rentalEntry(rental, LedgerEntry::Kind::earning, rental.bill.cost);
        if (rental.bill.fee > 0)
            rentalEntry(rental, LedgerEntry::Kind::fee, -rental.bill.fee);
    }
    for (const TopUp& topUp : data.topUpsOf(userID))
        entries.push_back({LedgerEntry::Kind::topUp, topUp.at, topUp.amount});
    for (const Payout& payout : data.payoutsOf(userID)) {
        LedgerEntry entry{.kind = LedgerEntry::Kind::payout,
            .at = payout.createdAt,
            .amount = -payout.amount,
            .payoutID = payout.id,
            .payoutState = payout.state};
        entries.push_back(entry);
        if (payout.state == PayoutState::reversed || payout.state == PayoutState::failed) {
            entry.kind = LedgerEntry::Kind::payoutReturn;
            entry.at = payout.settledAt.value_or(payout.createdAt);
            entry.amount = payout.amount;
            entries.push_back(entry);
        }
    }

    // Newest first; entries of the same moment in a fixed order, so the list reads the same each time.
    std::sort(entries.begin(), entries.end(), [](const LedgerEntry& a, const LedgerEntry& b) {
        return std::tie(b.at, a.kind, a.rentalID, a.payoutID) < std::tie(a.at, b.kind, b.rentalID, b.payoutID);
    });
    return entries;
}

Result<std::vector<LedgerEntry>> MarketplaceRules::ledger(const std::string& userID)
{
    return settledRead(
        "ledger", clock_(), [&](StoreTransaction& data) -> Result<std::vector<LedgerEntry>> { return ledgerIn(data, userID); });
}

Result<Books> MarketplaceRules::books()
{
    return settledRead("books", clock_(), [&](StoreTransaction& data) -> Result<Books> {
        Books books{data.moneyTotals(), {}};
        for (const std::string& user : data.users()) {
            Paise sum = 0;
            for (const LedgerEntry& entry : ledgerIn(data, user))
                sum += entry.amount;
            if (sum != data.balance(user))
                books.usersOffLedger.push_back(user);
        }
        return books;
    });
}

} // namespace kestrova::server
