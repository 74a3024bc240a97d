// Hosts' payouts: only what hosting earned may leave (never money topped up), one payout at a time,
// reserved from the balance at once and settled by the payouts service's word.
#include "server/marketplace_rules.hpp"

#include "server/money_text.hpp"
#include "server/random_id.hpp"

#include <algorithm>

namespace kestrova::server {

namespace {

bool returnsAmount(PayoutState state) { return state == PayoutState::reversed || state == PayoutState::failed; }

} // namespace

Earnings MarketplaceRules::earningsIn(StoreTransaction& data, const std::string& userID)
{
    Earnings earnings;
    for (const Rental& rental : data.endedRentalsHostedBy(userID)) {
        earnings.earned += rental.bill.cost;
        earnings.fees += rental.bill.fee;
    }
    for (const Payout& payout : data.payoutsOf(userID)) {
        if (payout.state == PayoutState::processed)
            earnings.withdrawn += payout.amount;
        else if (payout.state == PayoutState::pending)
            earnings.pending += payout.amount;
    }
    const Paise left = earnings.earned - earnings.fees - earnings.withdrawn - earnings.pending;
    earnings.withdrawable = std::max<Paise>(0, std::min(left, data.balance(userID)));
    earnings.pendingPayout = data.pendingPayoutOf(userID);
    return earnings;
}

Result<Earnings> MarketplaceRules::earnings(const std::string& userID)
{
    return settledRead(
        "earnings", clock_(), [&](StoreTransaction& data) -> Result<Earnings> { return earningsIn(data, userID); });
}

Result<Payout> MarketplaceRules::reservePayout(const std::string& userID, Paise amount)
{
    const Millis now = clock_();
    return settledWrite("reserve-payout", now, [&](StoreTransaction& data) -> Result<Payout> {
        if (amount < terms_.payoutMinimum)
            return Error{ErrorKind::badRequest, "The least you can withdraw is \u20b9" + rupeeText(terms_.payoutMinimum)};
        // Racing payouts of one user go one at a time. A host who also rents has a wallet end that
        // the falling balance may bring sooner: its rental is held too, in RowLocks' order.
        if (const auto renting = data.runningRentalOf(userID))
            data.lock({{renting->machineID}, {renting->id}, {userID}});
        else
            data.lock({.users = {userID}});
        const Earnings earnings = earningsIn(data, userID);
        if (earnings.pendingPayout)
            return Error{ErrorKind::conflict, "A withdrawal is already pending; wait until it is settled"};
        if (amount > earnings.withdrawable)
            return Error{ErrorKind::badRequest, "You can withdraw at most \u20b9" + rupeeText(earnings.withdrawable)};
        Payout payout{.id = randomID("payout_", 20), .userID = userID, .amount = amount, .createdAt = now};
        data.addPayout(payout);
        data.credit(userID, -amount);
        if (const auto renting = data.runningRentalOf(userID))
            refreshDueTime(data, renting->id);
        return payout;
    });
}

Result<> MarketplaceRules::releasePayout(const std::string& payoutID)
{
    return settledWrite("release-payout", clock_(), [&](StoreTransaction& data) -> Result<> {
        if (const auto seen = data.payout(payoutID))
            data.lock({.users = {seen->userID}});
        const auto payout = data.payout(payoutID); // as it stands now that it is held
        if (!payout || payout->state != PayoutState::pending)
            return Error{ErrorKind::conflict, "The payout is no longer pending"};
        data.removePayout(payoutID);
        data.credit(payout->userID, payout->amount);
        return {};
    });
}

Result<> MarketplaceRules::recordPayoutAccount(
    const std::string& payoutID, const std::string& fundAccountID, const std::string& lastFour)
{
    return store_.write("payout-account", [&](StoreTransaction& data) -> Result<> {
        data.setPayoutAccount(payoutID, fundAccountID, lastFour);
        return {};
    });
}

Result<SettleOutcome> MarketplaceRules::settlePayout(
    const std::string& payoutID, PayoutState state, Paise amount, const std::string& eventID)
{
    const Millis now = clock_();
    return settledWrite("settle-payout", now, [&](StoreTransaction& data) -> Result<SettleOutcome> {
        if (!eventID.empty() && !data.addServiceEvent(eventID, now))
            return SettleOutcome::repeatedEvent;
        if (const auto seen = data.payout(payoutID))
            data.lock({.users = {seen->userID}});
        const auto payout = data.payout(payoutID); // as it stands now that it is held
        if (!payout)
            return SettleOutcome::unknownPayout;
        if (payout->amount != amount)
            return SettleOutcome::mismatch;
        // Pending settles either way; a processed payout may still be reversed; a returned one is final.
        const bool moves = state != payout->state
            && (payout->state == PayoutState::pending
                || (payout->state == PayoutState::processed && returnsAmount(state)));
        if (!moves)
            return SettleOutcome::unchanged;
        data.setPayoutState(payoutID, state, now);
        if (returnsAmount(state))
            data.credit(payout->userID, payout->amount);
        return SettleOutcome::settled;
    });
}

} // namespace kestrova::server
