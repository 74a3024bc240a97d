#include "server/reconciliation.hpp"

#include "platform/http_transfer.hpp"
#include "server/service_calls.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace kestrova::server {

namespace {

using nlohmann::json;

// Ids go into the request's path: only the characters ids are made of.
bool isPathSafeID(const std::string& id)
{
    return !id.empty() && id.size() <= 64
        && std::ranges::all_of(id, [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

std::optional<ReportedPayment> capturedPayment(const json& item)
{
    if (!item.is_object() || item.value("status", json()) != "captured")
        return std::nullopt;
    const auto id = item.value("id", json());
    const auto orderID = item.value("order_id", json());
    const auto amount = item.value("amount", json());
    const auto currency = item.value("currency", json());
    if (!id.is_string() || !orderID.is_string() || !amount.is_number_integer() || !currency.is_string())
        return std::nullopt;
    return ReportedPayment{id.get<std::string>(), orderID.get<std::string>(), amount.get<Paise>(),
        currency.get<std::string>()};
}

} // namespace

PaymentLookup paymentServiceLookup(PaymentService service)
{
    return [service = std::move(service)](const std::string& orderID) -> Result<std::vector<ReportedPayment>> {
        if (!isPathSafeID(orderID))
            return Error{ErrorKind::badRequest, "not an order id the service gives"};
        const auto reply = platform::transfer({.method = "GET",
            .url = service.apiURL + "/orders/" + orderID + "/payments",
            .authorization = basicAuthorization(service.keyID, service.keySecret),
            .timeout = service.timeout});
        if (reply.status == 0)
            return Error{ErrorKind::badGateway, "payment service not reached: " + reply.reason()};
        if (reply.status < 200 || reply.status > 299) {
            return Error{ErrorKind::badGateway,
                "payment service answered HTTP " + std::to_string(reply.status) + " "
                    + serviceErrorDescription(reply.body)};
        }
        const auto payments = json::parse(reply.body, nullptr, false);
        if (!payments.is_object() || !payments.contains("items") || !payments["items"].is_array())
            return Error{ErrorKind::badGateway, "payment service answered without a list of payments"};
        std::vector<ReportedPayment> captured;
        for (const auto& item : payments["items"]) {
            if (auto payment = capturedPayment(item); payment && payment->orderID == orderID)
                captured.push_back(std::move(*payment));
        }
        return captured;
    };
}

ReconcileReport reconcile(MarketplaceRules& rules, const PaymentLookup& lookup, Millis now)
{
    ReconcileReport report;
    const auto orders = rules.unpaidOrders(now - reconcileWindow);
    if (!orders.ok()) {
        ++report.failed;
        report.lines.push_back("open orders not read: " + orders.error().message);
        return report;
    }
    for (const Order& order : orders.value()) {
        ++report.ordersChecked;
        const auto payments = lookup(order.id);
        if (!payments.ok()) {
            ++report.failed;
            report.lines.push_back(order.id + ": not checked: " + payments.error().message);
            continue;
        }
        for (const ReportedPayment& payment : payments.value()) {
            const auto outcome = rules.creditReportedPayment(payment);
            if (!outcome.ok()) {
                ++report.failed;
                report.lines.push_back(order.id + ": " + payment.paymentID + " not credited: " + outcome.error().message);
            } else if (outcome.value() == CreditOutcome::credited) {
                ++report.credited;
                report.lines.push_back(order.id + ": credited " + payment.paymentID + ", " + std::to_string(order.amount)
                    + " paise to " + order.userID);
            } else if (outcome.value() == CreditOutcome::mismatch) {
                report.lines.push_back(order.id + ": " + payment.paymentID + " not credited: its amount or currency ("
                    + std::to_string(payment.amount) + " " + payment.currency + ") is not the order's ("
                    + std::to_string(order.amount) + " INR)");
            }
        }
    }
    return report;
}

} // namespace kestrova::server
