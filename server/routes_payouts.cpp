// Hosts take their earnings out. The amount is reserved before the payouts service is asked, so
// two windows racing cannot both spend it, and given back when the service never opened the payout.
#include "server/payout_request.hpp"
#include "server/routes.hpp"

namespace kestrova::server {

namespace {

nlohmann::ordered_json payoutJSON(const Payout& payout)
{
    return {{"payout_id", payout.id}, {"amount", rupeesFromPaise(payout.amount)},
        {"state", payoutStateName(payout.state)}, {"account_last_four", payout.accountLastFour},
        {"requested_at", isoUTCTime(payout.createdAt)}};
}

} // namespace

Reply requestPayout(const RouteCall& call)
{
    const auto read = readPayoutRequest(call.body);
    if (const auto* problem = std::get_if<PayoutRequestProblem>(&read))
        return jsonReply({{"error", problem->message}, {"field", problem->field}}, http::status::bad_request);
    const auto& request = std::get<PayoutRequest>(read);

    auto reserved = call.context.rules.reservePayout(call.userID, request.amount);
    if (!reserved.ok()) {
        if (reserved.error().kind == ErrorKind::badRequest)
            return jsonReply({{"error", reserved.error().message}, {"field", "amount"}}, http::status::bad_request);
        return failureReply(reserved.error());
    }
    Payout payout = reserved.value();
    const auto opened = call.context.openPayout(payout, request.destination);
    if (!opened.ok()) {
        // Refused or never asked for: nothing stays reserved. Unanswered: it may have been made,
        // so it stays pending until the service's webhook settles it.
        if (opened.error().kind == ErrorKind::badGateway) {
            if (auto released = call.context.rules.releasePayout(payout.id); !released.ok())
                return failureReply(released.error());
        }
        return failureReply({ErrorKind::badGateway, opened.error().message});
    }
    payout.fundAccountID = opened.value().fundAccountID;
    payout.accountLastFour = request.destination.lastFour();
    if (auto recorded = call.context.rules.recordPayoutAccount(payout.id, payout.fundAccountID, payout.accountLastFour);
        !recorded.ok())
        return failureReply(recorded.error());
    return jsonReply(payoutJSON(payout));
}

Reply hostEarnings(const RouteCall& call)
{
    const auto earnings = call.context.rules.earnings(call.userID);
    if (!earnings.ok())
        return failureReply(earnings.error());
    const Earnings& e = earnings.value();
    nlohmann::ordered_json reply{{"earned", rupeesFromPaise(e.earned)}, {"fees", rupeesFromPaise(e.fees)},
        {"withdrawn", rupeesFromPaise(e.withdrawn)}, {"pending", rupeesFromPaise(e.pending)},
        {"withdrawable", rupeesFromPaise(e.withdrawable)}, {"pending_payout", nullptr}};
    if (e.pendingPayout)
        reply["pending_payout"] = payoutJSON(*e.pendingPayout);
    return jsonReply(reply);
}

} // namespace kestrova::server
