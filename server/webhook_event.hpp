#pragma once
// The events of the payment and payouts services' webhooks this marketplace acts on, read from a
// signed body. Pure functions; thread-safe.

#include "server/marketplace_rules.hpp"

#include <optional>
#include <string>
#include <variant>

namespace kestrova::server {

// payment.captured and order.paid: the payment they carry.
struct PaymentEvent {
    ReportedPayment payment;
};

// payout.processed, payout.reversed, payout.failed: our payout (the service's reference) and its end.
struct PayoutEvent {
    std::string payoutID;
    PayoutState state = PayoutState::processed;
    Paise amount = 0;
};

// Any other event: acknowledged, nothing done.
struct OtherEvent {
    std::string name;
};

using WebhookEvent = std::variant<PaymentEvent, PayoutEvent, OtherEvent>;

// badRequest when the body is not a JSON object naming its event, or an event acted on lacks what
// acting needs.
Result<WebhookEvent> readWebhookEvent(const std::string& body);

} // namespace kestrova::server
