#pragma once
// Reconciliation: the payment service is asked for the payments of orders still open, and captured
// ones are credited by the same once-only rule as the page's verify and the webhook, so a top-up
// whose window closed after "Pay" is credited even when no webhook arrived. Thread-safe as the
// rules are.

#include "server/marketplace_rules.hpp"
#include "server/payment_orders.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kestrova::server {

// The captured payments of one order, or why the service could not tell (badGateway).
using PaymentLookup = std::function<Result<std::vector<ReportedPayment>>(const std::string& orderID)>;

// GET <apiURL>/orders/{id}/payments with HTTP basic auth (key id, key secret).
PaymentLookup paymentServiceLookup(PaymentService service);

struct ReconcileReport {
    int ordersChecked = 0;
    int credited = 0;
    int failed = 0; // orders the service could not tell about, or the store could not credit
    std::vector<std::string> lines; // one per order acted on or failed, for the operator
};

// Orders open for longer than the service keeps retrying its webhooks are still looked at:
// a renter may come back days later asking where the money went.
constexpr Millis reconcileWindow = 30LL * 86'400'000;

// Checks every unpaid order opened since `now - reconcileWindow`.
ReconcileReport reconcile(MarketplaceRules& rules, const PaymentLookup& lookup, Millis now);

} // namespace kestrova::server
