// Crediting top-ups once per order, whoever reports the payment first: the page's verify, the
// payment service's webhook, or reconciliation asking the service. The payments table's keys (one
// row per payment id, one per order) make the rule hold across server processes; a service event
// is recorded in the transaction that acts on it, so a redelivery after a failed attempt is acted
// on again and one after a success is not.
#include "server/marketplace_rules.hpp"

namespace kestrova::server {

namespace {

// Whether the payment was credited now, or before by this same payment; nothing when another
// payment already paid the order.
std::optional<bool> creditOnce(StoreTransaction& data, const Payment& payment, Millis now)
{
    data.lock({.users = {payment.userID}});
    if (data.addPayment(payment, now)) {
        data.credit(payment.userID, payment.amount);
        return true;
    }
    if (data.orderPaidBy(payment.paymentID) == payment.orderID)
        return false;
    return std::nullopt;
}

} // namespace

Result<bool> MarketplaceRules::creditPayment(const Payment& payment)
{
    const Millis now = clock_();
    return settledWrite("record-payment", now, [&](StoreTransaction& data) -> Result<bool> {
        const auto credited = creditOnce(data, payment, now);
        if (!credited)
            return Error{ErrorKind::conflict, "Payment already processed"};
        return *credited;
    });
}

Result<CreditOutcome> MarketplaceRules::creditReportedPayment(const ReportedPayment& payment, const std::string& eventID)
{
    const Millis now = clock_();
    return settledWrite("reported-payment", now, [&](StoreTransaction& data) -> Result<CreditOutcome> {
        if (!eventID.empty() && !data.addServiceEvent(eventID, now))
            return CreditOutcome::repeatedEvent;
        const auto order = data.order(payment.orderID);
        if (!order)
            return CreditOutcome::unknownOrder;
        if (payment.amount != order->amount || payment.currency != "INR")
            return CreditOutcome::mismatch;
        const auto credited = creditOnce(data, {payment.paymentID, order->id, order->userID, order->amount}, now);
        return credited.value_or(false) ? CreditOutcome::credited : CreditOutcome::alreadyCredited;
    });
}

Result<bool> MarketplaceRules::recordServiceEvent(const std::string& eventID)
{
    const Millis now = clock_();
    return store_.write("service-event",
        [&](StoreTransaction& data) -> Result<bool> { return eventID.empty() || data.addServiceEvent(eventID, now); });
}

Result<std::vector<Order>> MarketplaceRules::unpaidOrders(Millis since)
{
    return store_.read(
        "unpaid-orders", [&](StoreTransaction& data) -> Result<std::vector<Order>> { return data.unpaidOrders(since); });
}

} // namespace kestrova::server
