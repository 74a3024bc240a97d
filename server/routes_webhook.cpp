// The payment and payouts services' webhook. Events come at least once, in any order, and are
// retried until answered with 2xx: whatever this server cannot act on for good (an event it does
// not handle, an order or payout it does not know) is acknowledged, and only a failure of its own
// (storage) asks for the delivery again.
#include "server/payment_signature.hpp"
#include "server/routes.hpp"
#include "server/webhook_event.hpp"

namespace kestrova::server {

namespace {

Reply acknowledged() { return jsonReply({{"status", "ok"}}); }

Reply onPayment(const RouteCall& call, const PaymentEvent& event, const std::string& eventID)
{
    const ReportedPayment& payment = event.payment;
    const auto outcome = call.context.rules.creditReportedPayment(payment, eventID);
    if (!outcome.ok())
        return failureReply(outcome.error());
    if (outcome.value() == CreditOutcome::mismatch) {
        call.context.log("payment " + payment.paymentID + " of order " + payment.orderID + " was not credited: "
            + std::to_string(payment.amount) + " " + payment.currency + " is not the order's amount");
    }
    return acknowledged();
}

Reply onPayout(const RouteCall& call, const PayoutEvent& event, const std::string& eventID)
{
    const auto outcome = call.context.rules.settlePayout(event.payoutID, event.state, event.amount, eventID);
    if (!outcome.ok())
        return failureReply(outcome.error());
    if (outcome.value() == SettleOutcome::mismatch) {
        call.context.log("payout " + event.payoutID + " was not settled: the service reports "
            + std::to_string(event.amount) + " paise, not the payout's amount");
    }
    return acknowledged();
}

} // namespace

Reply paymentWebhook(const RouteCall& call)
{
    const std::string signature(call.request["X-Razorpay-Signature"]);
    if (!webhookSignatureMatches(call.context.paymentWebhookSecret, call.body, signature))
        return failureReply({ErrorKind::badRequest, "Invalid webhook signature"});
    const auto event = readWebhookEvent(call.body);
    if (!event.ok())
        return failureReply(event.error());
    const std::string eventID(call.request["X-Razorpay-Event-Id"]);
    if (const auto* payment = std::get_if<PaymentEvent>(&event.value()))
        return onPayment(call, *payment, eventID);
    if (const auto* payout = std::get_if<PayoutEvent>(&event.value()))
        return onPayout(call, *payout, eventID);
    const auto recorded = call.context.rules.recordServiceEvent(eventID);
    if (!recorded.ok())
        return failureReply(recorded.error());
    return acknowledged();
}

} // namespace kestrova::server
