#include "tests/server/money_stand_ins.hpp"

#include "tests/server/orders_api_stand_in.hpp"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

namespace kestrova::server::test {

namespace {

using kestrova::test::RecordedRequest;
using kestrova::test::ScriptedReply;
using nlohmann::json;

std::string lower(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

std::string headerValue(const std::string& headers, const std::string& name)
{
    std::istringstream lines(headers);
    const std::string wanted = lower(name) + ":";
    for (std::string line; std::getline(lines, line);) {
        if (lower(line.substr(0, wanted.size())) == wanted) {
            auto value = line.substr(wanted.size());
            value.erase(0, value.find_first_not_of(' '));
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.pop_back();
            return value;
        }
    }
    return {};
}

PaymentsAPIStandIn::PaymentsAPIStandIn(std::string keyID, std::string keySecret)
    : credentials_(std::move(keyID) + ":" + std::move(keySecret)),
      server_([this](const RecordedRequest& request) { return answer(request); })
{
}

std::string PaymentsAPIStandIn::baseURL() const { return server_.baseURL() + "/v1"; }

void PaymentsAPIStandIn::addPayment(const std::string& orderID, const std::string& paymentID, long long amount,
    const std::string& status, const std::string& currency)
{
    std::lock_guard lock(mutex_);
    payments_[orderID].push_back({{"id", paymentID}, {"entity", "payment"}, {"amount", amount},
        {"currency", currency}, {"status", status}, {"order_id", orderID}, {"captured", status == "captured"}});
}

std::size_t PaymentsAPIStandIn::lookups() const
{
    std::lock_guard lock(mutex_);
    return lookups_;
}

ScriptedReply PaymentsAPIStandIn::answer(const RecordedRequest& request)
{
    static const std::regex path("/v1/orders/([A-Za-z0-9_]+)/payments");
    std::smatch match;
    if (request.method != "GET" || !std::regex_match(request.target, match, path))
        return apiError(404, "The requested URL was not found on the server.");
    if (basicCredentials(request.headers) != credentials_)
        return apiError(401, "Authentication failed");
    std::lock_guard lock(mutex_);
    ++lookups_;
    const auto& items = payments_[match[1].str()];
    return {.status = 200,
        .body = json{{"entity", "collection"}, {"count", items.size()}, {"items", json(items)}}.dump()};
}

PayoutsAPIStandIn::PayoutsAPIStandIn(std::string keyID, std::string keySecret)
    : credentials_(std::move(keyID) + ":" + std::move(keySecret)),
      server_([this](const RecordedRequest& request) { return answer(request); })
{
}

std::string PayoutsAPIStandIn::baseURL() const { return server_.baseURL() + "/v1"; }

void PayoutsAPIStandIn::failStep(const std::string& step, unsigned status)
{
    std::lock_guard lock(mutex_);
    failing_[step] = status;
}

std::vector<PayoutsAPIStandIn::MadePayout> PayoutsAPIStandIn::payouts() const
{
    std::lock_guard lock(mutex_);
    return payouts_;
}

ScriptedReply PayoutsAPIStandIn::answer(const RecordedRequest& request)
{
    if (request.method != "POST" || !request.target.starts_with("/v1/"))
        return apiError(404, "The requested URL was not found on the server.");
    if (basicCredentials(request.headers) != credentials_)
        return apiError(401, "Authentication failed");
    const std::string step = request.target.substr(4);
    const auto body = json::parse(request.body, nullptr, false);
    if (!body.is_object())
        return apiError(400, "The request body is not JSON");
    std::lock_guard lock(mutex_);
    if (const auto failing = failing_.find(step); failing != failing_.end())
        return apiError(failing->second, "Refused by the test");
    if (step == "contacts")
        return {.status = 200, .body = json{{"id", "cont_" + std::to_string(next_++)}, {"entity", "contact"}}.dump()};
    if (step == "fund_accounts") {
        if (!body.contains("contact_id"))
            return apiError(400, "contact_id is required");
        return {.status = 200, .body = json{{"id", "fa_" + std::to_string(next_++)}, {"entity", "fund_account"}}.dump()};
    }
    if (step != "payouts")
        return apiError(404, "The requested URL was not found on the server.");
    const std::string key = headerValue(request.headers, "X-Payout-Idempotency");
    if (key.empty())
        return apiError(400, "X-Payout-Idempotency is required");
    const auto made = std::ranges::find(payouts_, key, &MadePayout::idempotencyKey);
    if (made == payouts_.end())
        payouts_.push_back({body, key});
    return {.status = 200,
        .body = json{{"id", "pout_" + key}, {"entity", "payout"}, {"status", "processing"},
            {"amount", body.value("amount", 0)}, {"reference_id", body.value("reference_id", "")}}
                    .dump()};
}

std::string paymentEventBody(const std::string& event, const std::string& orderID, const std::string& paymentID,
    long long amount, const std::string& currency)
{
    const json payment{{"id", paymentID}, {"entity", "payment"}, {"amount", amount}, {"currency", currency},
        {"status", event == "payment.failed" ? "failed" : "captured"}, {"order_id", orderID}};
    json payload{{"payment", {{"entity", payment}}}};
    if (event == "order.paid") {
        payload["order"] = {{"entity", {{"id", orderID}, {"entity", "order"}, {"amount", amount},
                                           {"amount_paid", amount}, {"currency", currency}, {"status", "paid"}}}};
    }
    return json{{"entity", "event"}, {"account_id", "acc_StandIn"}, {"event", event},
        {"contains", json::array({"payment"})}, {"payload", payload}, {"created_at", 1'800'000'000}}
        .dump();
}

std::string payoutEventBody(const std::string& event, const std::string& payoutID, long long amount)
{
    const json payout{{"id", "pout_" + payoutID}, {"entity", "payout"}, {"amount", amount},
        {"status", event.substr(event.find('.') + 1)}, {"reference_id", payoutID}};
    return json{{"entity", "event"}, {"event", event}, {"contains", json::array({"payout"})},
        {"payload", {{"payout", {{"entity", payout}}}}}}
        .dump();
}

} // namespace kestrova::server::test
