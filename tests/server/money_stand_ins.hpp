#pragma once
// Loopback stand-ins of the payment service's payments lookup and of the payouts service, as those
// services answer (HTTP basic auth with the payment key), and the webhook events they send.

#include "tests/support/scripted_http_server.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::server::test {

// GET <baseURL>/orders/{id}/payments: the payments the test says the order has.
class PaymentsAPIStandIn {
public:
    PaymentsAPIStandIn(std::string keyID, std::string keySecret);
    std::string baseURL() const; // .../v1
    // A payment of the order as the service lists it, e.g. status "captured" or "failed".
    void addPayment(const std::string& orderID, const std::string& paymentID, long long amount,
        const std::string& status = "captured", const std::string& currency = "INR");
    std::size_t lookups() const;

private:
    kestrova::test::ScriptedReply answer(const kestrova::test::RecordedRequest& request);

    const std::string credentials_;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<nlohmann::json>> payments_; // order id → its payments
    std::size_t lookups_ = 0;
    kestrova::test::ScriptedHttpServer server_; // last: it calls answer() until it is gone
};

// POST <baseURL>/contacts, /fund_accounts, /payouts. A payout request repeated with the same
// X-Payout-Idempotency gets the payout it made the first time.
class PayoutsAPIStandIn {
public:
    PayoutsAPIStandIn(std::string keyID, std::string keySecret);
    std::string baseURL() const;
    // From now on the step named ("contacts", "fund_accounts" or "payouts") answers this status.
    void failStep(const std::string& step, unsigned status);
    struct MadePayout {
        nlohmann::json request;
        std::string idempotencyKey;
    };
    std::vector<MadePayout> payouts() const;
    std::vector<kestrova::test::RecordedRequest> requests() const { return server_.requests(); }

private:
    kestrova::test::ScriptedReply answer(const kestrova::test::RecordedRequest& request);

    const std::string credentials_;
    mutable std::mutex mutex_;
    std::map<std::string, unsigned> failing_;
    std::vector<MadePayout> payouts_;
    int next_ = 1;
    kestrova::test::ScriptedHttpServer server_;
};

// Webhook bodies as the services send them.
std::string paymentEventBody(const std::string& event, const std::string& orderID, const std::string& paymentID,
    long long amount, const std::string& currency = "INR");
std::string payoutEventBody(const std::string& event, const std::string& payoutID, long long amount);

// The value of header `name` (any case) among `headers` ("Name: value\n" lines); empty when absent.
std::string headerValue(const std::string& headers, const std::string& name);

} // namespace kestrova::server::test
