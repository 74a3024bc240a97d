#pragma once
// A rental's name under its gateway: the first label of `https://<id>.<gateway name>/`, so no two
// rentals, and nothing of the marketplace's own origin, share cookies or storage. Pure; thread-safe.

#include <string>
#include <string_view>

namespace kestrova::server {

// 26 characters of [0-9a-z] from the system's cryptographic source: over 130 random bits, in the
// one case a host name keeps.
std::string newAddressID();
bool isAddressID(std::string_view text);

} // namespace kestrova::server
