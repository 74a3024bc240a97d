#pragma once
// What every call to the payment and payouts services shares: their HTTP basic credentials and
// how their error replies read. Pure functions; thread-safe.

#include <string>

namespace kestrova::server {

// "Basic " and base64 of "<key id>:<key secret>": the Authorization header's value.
std::string basicAuthorization(const std::string& keyID, const std::string& keySecret);

// The service's error description ({"error": {"description": …}}), cut short and printable; empty
// when the reply has none.
std::string serviceErrorDescription(const std::string& body);

} // namespace kestrova::server
