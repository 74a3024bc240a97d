#pragma once
// The payouts service that sends hosts their earnings: a contact for the host, a fund account for
// the destination, then the payout, amounts in paise. Every payout request carries the payout's id
// as its idempotency key, so a retried request never pays twice. Thread-safe.

#include "platform/result.hpp"
#include "server/payment_orders.hpp"
#include "server/store.hpp"

#include <chrono>
#include <functional>
#include <string>

namespace kestrova::server {

// Where a payout goes: a UPI address, or a bank account.
struct PayoutDestination {
    std::string upiAddress;
    std::string ifsc;
    std::string accountNumber;
    std::string accountName;
    // The last four characters, all that is kept of it.
    std::string lastFour() const;
};

struct OpenedPayout {
    std::string fundAccountID;
};

// Opens `payout` at the service. Fails with badGateway when the service refused it or could not be
// reached before the payout was asked for (nothing was sent: the reservation may go), and with
// unavailable when the payout request itself got no answer (it may have been made: the
// reservation stays until the service's webhook settles it). Messages are for the page; the
// destination never appears in them, nor in the operator's lines.
using PayoutOpener = std::function<Result<OpenedPayout>(const Payout& payout, const PayoutDestination& destination)>;

struct PayoutsService {
    std::string apiURL; // no trailing slash
    std::string keyID;
    std::string keySecret; // sent in the Authorization header only; never logged
    std::string accountNumber; // the marketplace's own account the payouts are paid from
    std::chrono::milliseconds timeout{15'000};
};

PayoutOpener payoutsServiceOpener(PayoutsService service, OperatorLog log);

} // namespace kestrova::server
