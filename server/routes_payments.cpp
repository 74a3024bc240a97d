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
        return failureReply(body.failure());
    auto amount = integerMember(body.value(), "amount", 1, maxTopUpRupees);
    if (!amount.ok())
        return failureReply(amount.failure());

    const Paise paise = amount.value() * 100;
    // Opened before anything is recorded: an order the service refused leaves no trace here.
    auto opened = call.context.openOrder(paise);
    if (!opened.ok())
        return failureReply(opened.failure());
    auto order = call.context.rules.recordOrder({opened.value(), call.userId, paise});
    if (!order.ok())
        return failureReply(order.failure());
    return jsonReply({{"id", order.value().id}, {"amount", order.value().amount}, {"currency", "INR"}});
}

Reply verifyPayment(const RouteCall& call)
{
    auto body = parseObject(call.body);
    if (!body.ok())
        return failureReply(body.failure());
    const auto& json = body.value();
    auto paymentId = stringMember(json, "razorpay_payment_id", maxIdSize);
    if (!paymentId.ok())
        return failureReply(paymentId.failure());
    auto orderId = stringMember(json, "razorpay_order_id", maxIdSize);
    if (!orderId.ok())
        return failureReply(orderId.failure());
    auto signature = stringMember(json, "razorpay_signature", maxIdSize);
    if (!signature.ok())
        return failureReply(signature.failure());
    auto amountPaid = numberMember(json, "amount_paid", 0, static_cast<double>(maxTopUpRupees));
    if (!amountPaid.ok())
        return failureReply(amountPaid.failure());

    auto order = call.context.rules.orderOf(call.userId, orderId.value());
    if (!order.ok())
        return failureReply(order.failure());
    if (!paymentSignatureMatches(
            call.context.paymentKeySecret, orderId.value(), paymentId.value(), signature.value())) {
        return failureReply({FailureKind::badRequest, "Invalid payment signature"});
    }
    if (!sameAmount(amountPaid.value(), order.value().amount)) {
        return failureReply({FailureKind::badRequest, "amount_paid does not match the order"});
    }

    auto done
        = call.context.rules.creditPayment({paymentId.value(), orderId.value(), call.userId, order.value().amount});
    if (!done.ok())
        return failureReply(done.failure());
    return jsonReply({{"success", true}});
}

} // namespace kestrova::server
