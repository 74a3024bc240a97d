#pragma once
// handleRequest over a fresh store of each kind, with a clock the tests move, and the requests the
// page and the host's agent send. Suites derive their fixture from it and instantiate it over
// storeFactories().

#include "server/handler.hpp"
#include "server/payment_signature.hpp"
#include "tests/server/store_factories.hpp"
#include "tests/server/unsigned_token.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace kestrova::server::test {

using nlohmann::json;
inline constexpr Millis start = 1'800'000'000'000;
inline constexpr Millis day = 86'400'000;
inline constexpr const char* secret = "unit-test-secret";

class HandlerFixture : public ::testing::TestWithParam<StoreFactory> {
protected:
    std::shared_ptr<Store> store = GetParam().make();
    Millis now = start;
    // Hosts here fall silent only after a day, and workspaces have a day to get ready.
    MarketplaceRules rules{*store, [this] { return now; }, {.hostSilence = day, .ready = day}};
    Context context{rules, {"demo-kestrova", true}, {"app://localhost"}, secret, false, [this] { return now; }};

    Response send(http::verb method, const std::string& target, const std::string& body,
        const std::string& authorization, const std::string& origin = "", const std::string& host = "127.0.0.1:8787",
        const std::string& client = "127.0.0.1")
    {
        auto outcome = sendForOutcome(method, target, body, authorization, origin, host, client);
        EXPECT_TRUE(std::holds_alternative<Response>(outcome)) << target << " waits";
        return std::holds_alternative<Response>(outcome) ? std::get<Response>(std::move(outcome)) : Response();
    }

    Outcome sendForOutcome(http::verb method, const std::string& target, const std::string& body,
        const std::string& authorization, const std::string& origin = "", const std::string& host = "127.0.0.1:8787",
        const std::string& client = "127.0.0.1")
    {
        Request request{method, target, 11};
        request.set(http::field::host, host);
        if (!authorization.empty())
            request.set(http::field::authorization, authorization);
        if (!origin.empty())
            request.set(http::field::origin, origin);
        request.body() = body;
        request.prepare_payload();
        return handleRequest(request, context, client);
    }

    std::string identityBearer(const std::string& user)
    {
        return "Bearer " + emulatorToken(user, "demo-kestrova", now / 1000);
    }

    // A page request, signed in as `user` when one is given.
    Response call(http::verb method, const std::string& target, const std::string& body = "",
        const std::string& user = "", const std::string& origin = "")
    {
        return send(method, target, body, user.empty() ? "" : identityBearer(user), origin);
    }

    // The host agent's request about `machine`, with the token its registration gave.
    Response agentCall(
        http::verb method, const std::string& target, const std::string& machine, const std::string& body = "")
    {
        return send(method, target, body, "Bearer " + machineTokens.at(machine));
    }

    static json parsed(const Response& response) { return json::parse(response.body()); }

    std::string registerMachine(
        const std::string& host, double rate = 60, const std::string& gpu = "RTX 4090", std::int64_t vram = 24)
    {
        auto response = call(http::verb::post, "/api/machines/register",
            json{{"host_id", host}, {"gpu_name", gpu}, {"vram_gb", vram}, {"hourly_rate", rate}}.dump());
        EXPECT_EQ(response.result(), http::status::ok) << response.body();
        const auto reply = parsed(response);
        const auto id = reply.at("machine_id").get<std::string>();
        machineTokens[id] = reply.at("machine_token").get<std::string>();
        return id;
    }

    Response reportAddress(const std::string& machine, const std::string& url)
    {
        return agentCall(
            http::verb::post, "/api/machines/set-url", machine, json{{"machine_id", machine}, {"url", url}}.dump());
    }

    // Gives the user a balance the way the page does: an order, then a verified payment.
    void topUp(const std::string& user, int rupees, const std::string& paymentID)
    {
        auto order
            = parsed(call(http::verb::post, "/api/payments/create-order", json{{"amount", rupees}}.dump(), user));
        const auto orderID = order.at("id").get<std::string>();
        auto response = call(http::verb::post, "/api/payments/verify", verifyBody(orderID, paymentID, rupees), user);
        ASSERT_EQ(response.result(), http::status::ok) << response.body();
    }

    static std::string verifyBody(
        const std::string& orderID, const std::string& paymentID, double rupees, const std::string& signature = "")
    {
        return json{{"razorpay_payment_id", paymentID}, {"razorpay_order_id", orderID},
            {"razorpay_signature", signature.empty() ? paymentSignature(secret, orderID, paymentID) : signature},
            {"amount_paid", rupees}}
            .dump();
    }

    double balance(const std::string& user)
    {
        return parsed(call(http::verb::get, "/api/users/balance", "", user)).at("balance").get<double>();
    }

    std::string status(const std::string& machine)
    {
        auto reply = parsed(agentCall(http::verb::get, "/api/machines/" + machine + "/status", machine));
        return reply.contains("status") ? reply["status"].get<std::string>() : reply.value("error", "");
    }

    Response startRental(const std::string& user, const std::string& machine)
    {
        return call(http::verb::post, "/api/rentals/start", json{{"machine_id", machine}}.dump(), user);
    }

    Response stopRental(const std::string& user, const std::string& rentalID, const std::string& machine)
    {
        return call(
            http::verb::post, "/api/rentals/stop", json{{"rental_id", rentalID}, {"machine_id", machine}}.dump(), user);
    }

    std::map<std::string, std::string> machineTokens; // machine id → its token
};

} // namespace kestrova::server::test
