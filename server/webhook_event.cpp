#include "server/webhook_event.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace kestrova::server {

namespace {

using nlohmann::json;

constexpr std::size_t maxIDSize = 128;

Error malformed(const std::string& what) { return {ErrorKind::badRequest, "Malformed webhook event: " + what}; }

// payload.<name>.entity, when it is an object.
const json* entity(const json& event, const char* name)
{
    const auto payload = event.find("payload");
    if (payload == event.end() || !payload->is_object())
        return nullptr;
    const auto wrapper = payload->find(name);
    if (wrapper == payload->end() || !wrapper->is_object())
        return nullptr;
    const auto found = wrapper->find("entity");
    return found != wrapper->end() && found->is_object() ? &*found : nullptr;
}

std::optional<std::string> idMember(const json& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    auto text = found->get<std::string>();
    if (text.empty() || text.size() > maxIDSize)
        return std::nullopt;
    return text;
}

std::optional<Paise> amountMember(const json& object)
{
    const auto found = object.find("amount");
    if (found == object.end() || !found->is_number_integer())
        return std::nullopt;
    return found->get<Paise>();
}

Result<WebhookEvent> paymentEvent(const json& event)
{
    const json* payment = entity(event, "payment");
    if (!payment)
        return malformed("no payment");
    const auto id = idMember(*payment, "id");
    const auto orderID = idMember(*payment, "order_id");
    const auto amount = amountMember(*payment);
    const auto currency = idMember(*payment, "currency");
    if (!id || !orderID || !amount || !currency)
        return malformed("the payment lacks its id, order, amount or currency");
    return WebhookEvent(PaymentEvent{{*id, *orderID, *amount, *currency}});
}

Result<WebhookEvent> payoutEvent(const json& event, PayoutState state)
{
    const json* payout = entity(event, "payout");
    if (!payout)
        return malformed("no payout");
    const auto reference = idMember(*payout, "reference_id");
    const auto amount = amountMember(*payout);
    if (!reference || !amount)
        return malformed("the payout lacks its reference or amount");
    return WebhookEvent(PayoutEvent{*reference, state, *amount});
}

} // namespace

Result<WebhookEvent> readWebhookEvent(const std::string& body)
{
    const auto event = json::parse(body, nullptr, false);
    if (!event.is_object())
        return Error{ErrorKind::badRequest, "The webhook body must be a JSON object"};
    const auto name = idMember(event, "event");
    if (!name)
        return malformed("no event name");
    if (*name == "payment.captured" || *name == "order.paid")
        return paymentEvent(event);
    constexpr std::array payoutEnds{std::pair{"payout.processed", PayoutState::processed},
        std::pair{"payout.reversed", PayoutState::reversed}, std::pair{"payout.failed", PayoutState::failed}};
    for (const auto& [known, state] : payoutEnds) {
        if (*name == known)
            return payoutEvent(event, state);
    }
    return WebhookEvent(OtherEvent{*name});
}

} // namespace kestrova::server
