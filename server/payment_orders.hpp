#pragma once
// Where payment orders come from. Outside emulator mode the payment service opens them through its
// Orders API, so that its checkout knows the order; in emulator mode this server names them itself.
// Thread-safe.

#include "platform/result.hpp"
#include "server/store.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace kestrova::server {

// Opens an order of `amount` paise and gives the id to record. A failure (kind badGateway) says
// why in words for the page; the key never appears in it.
using OrderOpener = std::function<Result<std::string>(Paise amount)>;

// Ids of our own: "order_" and 14 random characters.
OrderOpener localOrders();

struct PaymentService {
    std::string apiURL; // the API base, no trailing slash; orders go to <apiURL>/orders
    std::string keyID;
    std::string keySecret; // sent in the Authorization header only; never logged
    // The page waits for the order, and a server thread with it.
    std::chrono::milliseconds timeout{15'000};
};

// Lines for the operator: why an order could not be opened.
using OperatorLog = std::function<void(const std::string&)>;

// POST <apiURL>/orders {amount, currency: "INR", receipt: a fresh random text} with HTTP basic
// auth (key id, key secret); the order id is the reply's `id`.
OrderOpener paymentServiceOrders(PaymentService service, OperatorLog log);

} // namespace kestrova::server
