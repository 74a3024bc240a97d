#pragma once
// The payment provider's checkout signature: hex HMAC-SHA256 of "<order id>|<payment id>"
// keyed with the account's key secret, and the webhooks' signature. Pure functions; thread-safe.

#include <string>
#include <string_view>

namespace kestrova::server {

std::string paymentSignature(std::string_view secret, std::string_view orderID, std::string_view paymentID);

// Compares in constant time, so a forger learns nothing from response timing.
bool paymentSignatureMatches(
    std::string_view secret, std::string_view orderID, std::string_view paymentID, std::string_view signature);

// The services' webhooks: hex HMAC-SHA256 of the raw body keyed with the webhook secret, compared
// in constant time. An empty secret matches nothing.
std::string webhookSignature(std::string_view secret, std::string_view body);
bool webhookSignatureMatches(std::string_view secret, std::string_view body, std::string_view signature);

} // namespace kestrova::server
