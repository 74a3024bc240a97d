// Payment orders opened through the payment service's Orders API (a stand-in on loopback), and
// every way that can fail: a clear reason for the page, a line for the operator, never the key.
#include "server/payment_orders.hpp"
#include "tests/server/orders_api_stand_in.hpp"
#include "tests/support/scripted_http_server.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kestrova::server {
namespace {

using nlohmann::json;

constexpr const char* keyID = "rzp_test_standin01";
constexpr const char* keySecret = "stand-in-key-secret-7Qx";

class PaymentOrders : public ::testing::Test {
protected:
    OrderOpener ordersAt(const std::string& apiURL, const std::string& secret = keySecret)
    {
        return paymentServiceOrders({apiURL, keyID, secret, std::chrono::seconds(5)},
            [this](const std::string& line) { logged.push_back(line); });
    }

    test::OrdersAPIStandIn api{keyID, keySecret};
    std::vector<std::string> logged;
};

TEST_F(PaymentOrders, TheServiceOpensTheOrderAndItsIDIsGiven)
{
    const auto opened = ordersAt(api.baseURL())(50'000);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    ASSERT_EQ(api.orders().size(), 1u);
    EXPECT_EQ(opened.value(), api.orders()[0].at("id"));

    const auto request = api.requests().at(0);
    EXPECT_EQ(test::basicCredentials(request.headers), std::string(keyID) + ":" + keySecret);
    EXPECT_EQ(request.contentType, "application/json");
    const auto body = json::parse(request.body);
    EXPECT_EQ(body.at("amount"), 50'000);
    EXPECT_EQ(body.at("currency"), "INR");
    const auto receipt = body.at("receipt").get<std::string>();
    EXPECT_FALSE(receipt.empty());
    EXPECT_LE(receipt.size(), 40u);

    ASSERT_TRUE(ordersAt(api.baseURL())(10'000).ok());
    EXPECT_NE(api.orders()[1].at("receipt"), receipt) << "each order has a receipt of its own";
    EXPECT_TRUE(logged.empty());
}

TEST_F(PaymentOrders, EachFailureIsABadGatewayThatNeverShowsTheKey)
{
    kestrova::test::ScriptedHttpServer oddService;
    struct Case {
        const char* name;
        std::string apiURL;
        std::string secret = keySecret;
        kestrova::test::ScriptedReply reply = {}; // for the odd service
        std::string message;
    };
    const Case cases[] = {
        {"refused key", api.baseURL(), "another-secret", {},
            "The payment service refused this marketplace's payment key"},
        {"service down", kestrova::test::unreachableURL(), keySecret, {},
            "The payment service cannot be reached; please try again later"},
        {"wrong API base", api.baseURL() + "/v2", keySecret, {}, "The payment service refused the order (HTTP 404)"},
        {"server error", oddService.baseURL(), keySecret, {.status = 500, .body = R"({"id":"order_x"})"},
            "The payment service refused the order (HTTP 500)"},
        {"no id", oddService.baseURL(), keySecret, {.status = 200, .body = R"({"entity":"order"})"},
            "The payment service gave no order id"},
        {"id that is not an id", oddService.baseURL(), keySecret,
            {.status = 200, .body = R"({"id":"order_1\"><script>"})"}, "The payment service gave no order id"},
        {"not JSON", oddService.baseURL(), keySecret, {.status = 200, .body = "<html>"},
            "The payment service gave no order id"},
        {"cut off", oddService.baseURL(), keySecret,
            {.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":\"order_1\"}"},
            "The payment service gave no order id"},
    };
    for (const auto& c : cases) {
        oddService.setScript(kestrova::test::always(c.reply));
        logged.clear();
        const auto opened = ordersAt(c.apiURL, c.secret)(50'000);
        ASSERT_FALSE(opened.ok()) << c.name;
        EXPECT_EQ(opened.error().kind, ErrorKind::badGateway) << c.name;
        EXPECT_EQ(opened.error().message, c.message) << c.name;
        ASSERT_EQ(logged.size(), 1u) << c.name << ": the operator hears why";
        EXPECT_EQ(logged[0].find(c.secret), std::string::npos) << c.name << ": " << logged[0];
    }
    EXPECT_TRUE(api.orders().empty());
}

TEST_F(PaymentOrders, TheKeyRefusalNamesTheKeyIDForTheOperator)
{
    ASSERT_FALSE(ordersAt(api.baseURL(), "wrong")(50'000).ok());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(keyID), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("401"), std::string::npos) << logged[0];
}

TEST(LocalOrders, AreNamedHereEachAfresh)
{
    const auto open = localOrders();
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) {
        const auto id = open(100).value();
        EXPECT_EQ(id.rfind("order_", 0), 0u) << id;
        EXPECT_EQ(id.size(), 20u) << id;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 100u);
}

} // namespace
} // namespace kestrova::server
