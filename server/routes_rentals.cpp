#include "server/request_bodies.hpp"
#include "server/routes.hpp"

namespace kestrova::server {

namespace {
nlohmann::ordered_json minutesOrNull(const std::optional<std::int64_t>& minutes)
{
    return minutes ? nlohmann::ordered_json(*minutes) : nlohmann::ordered_json(nullptr);
}
} // namespace

Reply startRental(const RouteCall& call)
{
    auto body = readBody<RentalStartBody>(call.body);
    if (!body.ok())
        return failureReply(body.error());
    auto rentalID = call.context.rules.startRental(
        call.userID, body->machineID, {body->maxMinutes, body->idleMinutes});
    if (!rentalID.ok())
        return failureReply(rentalID.error());
    return jsonReply({{"success", true}, {"rental_id", rentalID.value()}});
}

Reply activeRental(const RouteCall& call)
{
    auto rental = call.context.rules.activeRental(call.userID);
    if (!rental.ok())
        return failureReply(rental.error());
    if (!rental.value())
        return jsonReply(nullptr);
    const ActiveRental& active = *rental.value();
    return jsonReply({{"rental_id", active.rentalID}, {"machine_id", active.machineID}, {"gpu_name", active.gpuName},
        {"hourly_rate", rupeesFromPaise(active.hourlyRate)}, {"connection_url", active.connectionURL},
        {"started_at", isoUTCTime(active.startedAt)}, {"ready_at", isoTimeOrNull(active.readyAt)},
        {"max_minutes", minutesOrNull(active.stops.maxMinutes)}, {"idle_minutes", minutesOrNull(active.stops.idleMinutes)}});
}

Reply stopRental(const RouteCall& call)
{
    auto body = readBody<RentalStopBody>(call.body);
    if (!body.ok())
        return failureReply(body.error());
    auto bill = call.context.rules.stopRental(call.userID, body->rentalID, body->machineID);
    if (!bill.ok())
        return failureReply(bill.error());
    return jsonReply(
        {{"success", true}, {"cost", rupeesFromPaise(bill.value().cost)}, {"minutes", bill.value().minutes}});
}

Reply userBalance(const RouteCall& call)
{
    auto balance = call.context.rules.balance(call.userID);
    if (!balance.ok())
        return failureReply(balance.error());
    return jsonReply({{"balance", rupeesFromPaise(balance.value())}});
}

Reply userLedger(const RouteCall& call)
{
    static constexpr auto kindName = [](LedgerEntry::Kind kind) {
        switch (kind) {
        case LedgerEntry::Kind::rental:
            return "rental";
        case LedgerEntry::Kind::earning:
            return "earning";
        case LedgerEntry::Kind::fee:
            return "fee";
        case LedgerEntry::Kind::payout:
            return "payout";
        case LedgerEntry::Kind::payoutReturn:
            return "payout-return";
        case LedgerEntry::Kind::topUp:
            break;
        }
        return "top-up";
    };
    auto entries = call.context.rules.ledger(call.userID);
    if (!entries.ok())
        return failureReply(entries.error());
    auto list = nlohmann::ordered_json::array();
    for (const LedgerEntry& entry : entries.value()) {
        nlohmann::ordered_json item
            = {{"kind", kindName(entry.kind)}, {"at", isoUTCTime(entry.at)}, {"amount", rupeesFromPaise(entry.amount)}};
        if (!entry.payoutID.empty()) {
            item["payout_id"] = entry.payoutID;
            item["state"] = payoutStateName(entry.payoutState);
        } else if (entry.kind != LedgerEntry::Kind::topUp) {
            item["rental_id"] = entry.rentalID;
            item["gpu_name"] = entry.gpuName;
            item["minutes"] = entry.minutes;
            item["end_reason"] = endReasonName(entry.endReason);
        }
        list.push_back(std::move(item));
    }
    return jsonReply(list);
}

} // namespace kestrova::server
