#pragma once
// A loopback stand-in for the payment service's Orders API: POST <baseURL>/orders with HTTP basic
// auth, as the service answers it (an order, 401 for another key, 400 for a bad body).

#include "tests/support/scripted_http_server.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace kestrova::server::test {

class OrdersAPIStandIn {
public:
    OrdersAPIStandIn(std::string keyID, std::string keySecret);

    std::string baseURL() const; // the API base, e.g. http://127.0.0.1:PORT/v1
    // The orders it opened, as it replied them.
    std::vector<nlohmann::json> orders() const;
    std::vector<kestrova::test::RecordedRequest> requests() const { return server_.requests(); }

private:
    kestrova::test::ScriptedReply answer(const kestrova::test::RecordedRequest& request);

    const std::string keyId_;
    const std::string keySecret_;
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> orders_;
    kestrova::test::ScriptedHttpServer server_; // last: it calls answer() until it is gone
};

// An error reply in the payment services' shape: {"error": {"code", "description"}}.
kestrova::test::ScriptedReply apiError(unsigned status, const std::string& description);

// The credentials of a Basic Authorization header among `headers` ("Name: value\n" lines), decoded.
std::string basicCredentials(const std::string& headers);

} // namespace kestrova::server::test
