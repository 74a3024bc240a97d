#include "server/payment_orders.hpp"

#include "platform/http_transfer.hpp"
#include "server/random_id.hpp"
#include "server/service_calls.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace kestrova::server {

namespace {

// Order ids go back to the page and into the checkout: an id of the usual form or nothing.
constexpr std::size_t maxOrderIdSize = 64;

bool isOrderID(const std::string& id)
{
    return !id.empty() && id.size() <= maxOrderIdSize
        && std::ranges::all_of(id, [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

Error badGateway(std::string message) { return {ErrorKind::badGateway, std::move(message)}; }

} // namespace

OrderOpener localOrders()
{
    return [](Paise) -> Result<std::string> { return randomID("order_", 14); };
}

OrderOpener paymentServiceOrders(PaymentService service, OperatorLog log)
{
    return [service = std::move(service), log = std::move(log)](Paise amount) -> Result<std::string> {
        const nlohmann::json order{{"amount", amount}, {"currency", "INR"}, {"receipt", randomID("rcpt_", 14)}};
        const auto reply = platform::transfer({.method = "POST",
            .url = service.apiURL + "/orders",
            .body = order.dump(),
            .authorization = basicAuthorization(service.keyID, service.keySecret),
            .timeout = service.timeout});
        if (reply.status == 0) {
            log("payment service at " + service.apiURL + " not reached: " + reply.reason());
            return badGateway("The payment service cannot be reached; please try again later");
        }
        if (reply.status == 401) {
            log("payment service refused the key " + service.keyID + " (HTTP 401); check the key id and secret");
            return badGateway("The payment service refused this marketplace's payment key");
        }
        if (reply.status < 200 || reply.status > 299) {
            log("payment service refused an order of " + std::to_string(amount) + " paise: HTTP "
                + std::to_string(reply.status) + " " + serviceErrorDescription(reply.body));
            return badGateway("The payment service refused the order (HTTP " + std::to_string(reply.status) + ")");
        }
        const auto opened = nlohmann::json::parse(reply.body, nullptr, false);
        const auto id = opened.is_object() ? opened.value("id", nlohmann::json()) : nlohmann::json();
        if (!reply.completed || !id.is_string() || !isOrderID(id.get<std::string>())) {
            log("payment service answered an order without a usable id");
            return badGateway("The payment service gave no order id");
        }
        return id.get<std::string>();
    };
}

} // namespace kestrova::server
