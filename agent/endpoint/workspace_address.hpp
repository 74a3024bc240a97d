#pragma once
// The address a renter opens: the endpoint's public URL, path /, query token = the rental token.

#include <string>
#include <string_view>

namespace kestrova {

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string percentEncode(std::string_view text);

std::string workspaceAddress(std::string_view publicURL, std::string_view rentalToken);

} // namespace kestrova
