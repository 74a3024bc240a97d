#include "server/request_bodies.hpp"
#include "server/routes.hpp"
#include "server/change_hub.hpp"
#include "server/wait_parameters.hpp"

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

namespace {
// What a renter's page knows of its rental, as `known` names it: "none", "<rental id>:waiting"
// (no address yet) or "<rental id>:ready".
std::string rentalState(const std::optional<ActiveRental>& rental)
{
    if (!rental)
        return "none";
    return rental->rentalID + (rental->connectionURL.empty() ? ":waiting" : ":ready");
}

bool isRentalState(std::string_view known)
{
    if (known == "none")
        return true;
    const auto colon = known.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    const auto state = known.substr(colon + 1);
    return state == "waiting" || state == "ready";
}

Reply activeRentalReply(const std::optional<ActiveRental>& rental)
{
    if (!rental)
        return jsonReply(nullptr);
    const ActiveRental& active = *rental;
    return jsonReply({{"rental_id", active.rentalID}, {"machine_id", active.machineID}, {"gpu_name", active.gpuName},
        {"hourly_rate", rupeesFromPaise(active.hourlyRate)}, {"connection_url", active.connectionURL},
        {"started_at", isoUTCTime(active.startedAt)}, {"ready_at", isoTimeOrNull(active.readyAt)},
        {"max_minutes", minutesOrNull(active.stops.maxMinutes)}, {"idle_minutes", minutesOrNull(active.stops.idleMinutes)}});
}
} // namespace

Reply activeRental(const RouteCall& call)
{
    auto waiting = readWaitParameters(call.target);
    if (!waiting.ok())
        return failureReply(waiting.error());
    if (waiting.value() && !isRentalState(waiting.value()->known))
        return failureReply({ErrorKind::badRequest, "\"known\" must be \"none\" or a rental id with :waiting or :ready"});
    MarketplaceRules& rules = call.context.rules;
    const auto look = [&rules, renterID = call.userID](
                          const std::optional<std::string>& known, bool last) -> std::optional<Reply> {
        auto rental = rules.activeRental(renterID);
        if (!rental.ok())
            return failureReply(rental.error());
        if (!last && rentalState(rental.value()) == known)
            return std::nullopt;
        return activeRentalReply(rental.value());
    };
    if (!waiting.value())
        return *look(std::nullopt, true);
    const std::string known = waiting.value()->known;
    if (auto now = look(known, false))
        return *now;
    return Reply{.later = std::make_shared<const ReplyLater>(ReplyLater{renterTopic(call.userID),
                     call.context.clock() + waiting.value()->seconds * 1000,
                     [look, known](bool last) { return look(known, last); }})};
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
