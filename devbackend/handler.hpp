#pragma once
// Request handling of the marketplace: a pure function of the request and the context.
// Thread-safe as long as the store is; the context is read-only.

#include "devbackend/identity.hpp"
#include "devbackend/store.hpp"

#include <boost/beast/http.hpp>

#include <functional>
#include <string>
#include <vector>

namespace kestrova::devbackend {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

struct Context {
    Store& store;
    IdentityPolicy identity;
    std::vector<std::string> allowedOrigins;
    std::string paymentKeySecret;
    bool testCheckout = false;
    std::function<Millis()> clock; // wall-clock time; tests pass their own
};

Response handleRequest(const Request& request, const Context& context);

Millis systemClock();

} // namespace kestrova::devbackend
