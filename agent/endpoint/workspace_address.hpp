#pragma once
// The address a renter opens: the endpoint's public URL, path /, query token = the rental token.

#include <string>
#include <string_view>

namespace kestrova {

std::string workspaceAddress(std::string_view publicURL, std::string_view rentalToken);

} // namespace kestrova
