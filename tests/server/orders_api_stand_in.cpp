#include "tests/server/orders_api_stand_in.hpp"

#include <openssl/evp.h>

#include <sstream>

namespace kestrova::server::test {

namespace {

using kestrova::test::RecordedRequest;
using kestrova::test::ScriptedReply;
using nlohmann::json;

std::string base64Decoded(const std::string& text)
{
    if (text.empty() || text.size() % 4 != 0)
        return {};
    std::string decoded(text.size() / 4 * 3, '\0');
    const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (size < 0)
        return {};
    // EVP_DecodeBlock counts the padding as zero bytes.
    const auto padding = text.size() - text.find_last_not_of('=') - 1;
    decoded.resize(static_cast<std::size_t>(size) - padding);
    return decoded;
}

} // namespace

ScriptedReply apiError(unsigned status, const std::string& description)
{
    return {.status = status,
        .body = json{{"error", {{"code", "BAD_REQUEST_ERROR"}, {"description", description}}}}.dump()};
}

std::string basicCredentials(const std::string& headers)
{
    std::istringstream lines(headers);
    for (std::string line; std::getline(lines, line);) {
        constexpr std::string_view prefix = "authorization: basic ";
        if (line.size() > prefix.size()) {
            std::string start = line.substr(0, prefix.size());
            for (auto& c : start)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (start == prefix)
                return base64Decoded(line.substr(prefix.size()));
        }
    }
    return {};
}

OrdersAPIStandIn::OrdersAPIStandIn(std::string keyID, std::string keySecret)
    : keyId_(std::move(keyID)),
      keySecret_(std::move(keySecret)),
      server_([this](const RecordedRequest& request) { return answer(request); })
{
}

std::string OrdersAPIStandIn::baseURL() const { return server_.baseURL() + "/v1"; }

std::vector<json> OrdersAPIStandIn::orders() const
{
    std::lock_guard lock(mutex_);
    return orders_;
}

ScriptedReply OrdersAPIStandIn::answer(const RecordedRequest& request)
{
    if (request.method != "POST" || request.target != "/v1/orders")
        return apiError(404, "The requested URL was not found on the server.");
    if (basicCredentials(request.headers) != keyId_ + ":" + keySecret_)
        return apiError(401, "Authentication failed");
    const auto body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("amount") || !body["amount"].is_number_integer()
        || body["amount"].get<long long>() < 100)
        return apiError(400, "The amount must be atleast INR 1.00");
    if (body.value("currency", "") != "INR")
        return apiError(400, "The currency must be INR");
    if (!body.contains("receipt") || !body["receipt"].is_string() || body["receipt"].get<std::string>().size() > 40)
        return apiError(400, "receipt: the length must be no more than 40.");

    std::lock_guard lock(mutex_);
    const std::string id = "order_StandIn" + std::to_string(orders_.size() + 1);
    json order = {{"id", id}, {"entity", "order"}, {"amount", body["amount"]}, {"amount_paid", 0},
        {"amount_due", body["amount"]}, {"currency", "INR"}, {"receipt", body["receipt"]}, {"status", "created"},
        {"attempts", 0}, {"notes", json::array()}, {"created_at", 1'800'000'000}};
    orders_.push_back(order);
    return {.status = 200, .body = order.dump()};
}

} // namespace kestrova::server::test
