#include "server/payment_signature.hpp"
#include "server/request_bodies.hpp"
#include "server/routes.hpp"

#include <cmath>

namespace kestrova::server {

namespace {
bool sameAmount(double rupees, Paise paise) { return std::abs(rupees * 100.0 - static_cast<double>(paise)) < 0.5e-6; }
} // namespace

Reply createOrder(const RouteCall& call)
{
    auto body = readBody<OrderBody>(call.body);
    if (!body.ok())
        return failureReply(body.error());

    const Paise paise = body->amount * 100;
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
    auto body = readBody<PaymentProofBody>(call.body);
    if (!body.ok())
        return failureReply(body.error());
    const PaymentProofBody& proof = body.value();

    auto order = call.context.rules.orderOf(call.userID, proof.orderID);
    if (!order.ok())
        return failureReply(order.error());
    if (!paymentSignatureMatches(call.context.paymentKeySecret, proof.orderID, proof.paymentID, proof.signature))
        return failureReply({ErrorKind::badRequest, "Invalid payment signature"});
    if (!sameAmount(proof.amountPaid, order.value().amount))
        return failureReply({ErrorKind::badRequest, "amount_paid does not match the order"});

    // Success also when the webhook or reconciliation credited this payment first.
    auto done = call.context.rules.creditPayment({proof.paymentID, proof.orderID, call.userID, order.value().amount});
    if (!done.ok())
        return failureReply(done.error());
    return jsonReply({{"success", true}});
}

} // namespace kestrova::server
