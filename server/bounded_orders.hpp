#pragma once
// At most so many orders being opened at once: each holds a worker for as long as the payment
// service takes to answer, and a slow service must not take every worker from the other requests.
// Beyond the bound an order is refused at once (unavailable) with a text the page shows.

#include "server/payment_orders.hpp"

#include <cstddef>

namespace kestrova::server {

OrderOpener boundedOrders(OrderOpener open, std::size_t atOnce);

} // namespace kestrova::server
