#pragma once
// A host's withdrawal request as the page sends it, checked field by field. Pure; thread-safe.

#include "server/payouts_service.hpp"

#include <string>
#include <variant>

namespace kestrova::server {

struct PayoutRequest {
    Paise amount = 0;
    PayoutDestination destination;
};

// A refusal names the member it is about, so the page can show it beside that field.
struct PayoutRequestProblem {
    std::string field; // "amount", "upi", "ifsc", "account_number", "account_name" or "destination"
    std::string message;
};

// {"amount": rupees with two decimals at most, then "upi", or "ifsc" + "account_number" + "account_name"}.
std::variant<PayoutRequest, PayoutRequestProblem> readPayoutRequest(const std::string& body);

} // namespace kestrova::server
