#include "server/json_input.hpp"
#include "server/payment_signature.hpp"
#include "server/routes.hpp"

#include <cmath>

namespace kestrova::server {

namespace {
constexpr std::int64_t maxTopUpRupees = 500'000;

bool sameAmount(double rupees, Paise paise) { return std::abs(rupees * 100.0 - static_cast<double>(paise)) < 0.5e-6; }
} // namespace

Reply createOrder(const RouteCall& call)
{
    auto body = parseObject(call.body);
    if (!body.ok())
        return failureReply(body.error());
    auto amount = integerMember(body.value(), "amount", 1, maxTopUpRupees);
    if (!amount.ok())
        return failureReply(amount.error());

    const Paise paise = amount.value() * 100;
    // Opened before anything is recorded: an order the service refused leaves no trace here.
    auto opened = call.context.openOrder(paise);
    if (!opened.ok())
        return failureReply(opened.error());
    auto order = call.context.rules.recordOrder({opened.value(), call.userID, paise});
    if (!order.ok())
        return failureReply(order.error());
    return jsonReply({{"id", order.value().id}, {"amount", order.value().amount}, {"currency", "INR"}});
}

Reply verifyPayment(const RouteCall& call)
{
    auto body = parseObject(call.body);
    if (!body.ok())
        return failureReply(body.error());
    const auto& json = body.value();
    auto paymentID = stringMember(json, "razorpay_payment_id", maxIDSize);
    if (!paymentID.ok())
        return failureReply(paymentID.error());
    auto orderID = stringMember(json, "razorpay_order_id", maxIDSize);
    if (!orderID.ok())
        return failureReply(orderID.error());
    auto signature = stringMember(json, "razorpay_signature", maxIDSize);
    if (!signature.ok())
        return failureReply(signature.error());
    auto amountPaid = numberMember(json, "amount_paid", 0, static_cast<double>(maxTopUpRupees));
    if (!amountPaid.ok())
        return failureReply(amountPaid.error());

    auto order = call.context.rules.orderOf(call.userID, orderID.value());
    if (!order.ok())
        return failureReply(order.error());
    if (!paymentSignatureMatches(
            call.context.paymentKeySecret, orderID.value(), paymentID.value(), signature.value())) {
        return failureReply({ErrorKind::badRequest, "Invalid payment signature"});
    }
    if (!sameAmount(amountPaid.value(), order.value().amount)) {
        return failureReply({ErrorKind::badRequest, "amount_paid does not match the order"});
    }

    auto done
        = call.context.rules.creditPayment({paymentID.value(), orderID.value(), call.userID, order.value().amount});
    if (!done.ok())
        return failureReply(done.error());
    return jsonReply({{"success", true}});
}

} // namespace kestrova::server
