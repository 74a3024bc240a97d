#pragma once
// The gateway's own short answers, as whole HTTP responses that close the connection: plain
// text a renter can read, never a bare error. Pure; thread-safe.

#include <boost/beast/http/status.hpp>

#include <string>
#include <string_view>

namespace kestrova::gateway {

std::string textPage(boost::beast::http::status status, std::string_view text);

// The host of a running rental is not connected right now: the page reloads itself.
std::string reconnectingPage();
std::string unknownAddressPage();
std::string endedRentalPage();

} // namespace kestrova::gateway
