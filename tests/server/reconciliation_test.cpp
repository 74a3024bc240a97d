// Reconciliation over every store, asking a stand-in of the payment service: orders whose page
// never came back are credited once, and only for captured payments that match the order.
#include "server/reconciliation.hpp"
#include "tests/server/money_stand_ins.hpp"
#include "tests/server/rules_fixture.hpp"

#include <gtest/gtest.h>

namespace kestrova::server {
namespace {

constexpr const char* keyID = "rzp_test_reconcile";
constexpr const char* keySecret = "reconcile-key-secret";

class Reconciliation : public ::testing::TestWithParam<test::StoreFactory> {
protected:
    std::shared_ptr<Store> store = GetParam().make();
    Millis now = 1'800'000'000'000;
    MarketplaceRules rules{*store, [this] { return now; }};
    test::PaymentsAPIStandIn api{keyID, keySecret};
    PaymentLookup lookup = paymentServiceLookup({api.baseURL(), keyID, keySecret, std::chrono::seconds(5)});

    void order(const std::string& id, const std::string& user, Paise amount)
    {
        ASSERT_TRUE(rules.recordOrder({id, user, amount}).ok());
    }
    Paise balance(const std::string& user) { return rules.balance(user).value(); }
};

TEST_P(Reconciliation, CapturedPaymentsOfOpenOrdersAreCreditedOnce)
{
    order("order_Closed", "payer", 50'000); // the window closed after "Pay"
    order("order_Failed", "payer", 20'000);
    order("order_Unpaid", "other", 10'000);
    order("order_Short", "other", 30'000);
    order("order_Verified", "payer", 5'000);
    api.addPayment("order_Closed", "pay_Closed", 50'000);
    api.addPayment("order_Failed", "pay_Failed", 20'000, "failed");
    api.addPayment("order_Short", "pay_Short", 3'000);
    api.addPayment("order_Verified", "pay_Verified", 5'000);
    ASSERT_TRUE(rules.creditPayment({"pay_Verified", "order_Verified", "payer", 5'000}).ok());

    now += test::day;
    auto report = reconcile(rules, lookup, now);
    EXPECT_EQ(report.ordersChecked, 4) << "the verified order is not open";
    EXPECT_EQ(report.credited, 1);
    EXPECT_EQ(report.failed, 0);
    EXPECT_EQ(balance("payer"), 55'000);
    EXPECT_EQ(balance("other"), 0);
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_NE(report.lines[0].find("credited pay_Closed"), std::string::npos) << report.lines[0];
    EXPECT_NE(report.lines[1].find("order_Short: pay_Short not credited"), std::string::npos) << report.lines[1];

    // Again, and the page's verify coming back late: nothing more.
    report = reconcile(rules, lookup, now);
    EXPECT_EQ(report.credited, 0);
    EXPECT_EQ(report.ordersChecked, 3);
    EXPECT_EQ(rules.creditPayment({"pay_Closed", "order_Closed", "payer", 50'000}).value(), false);
    EXPECT_EQ(balance("payer"), 55'000);
    EXPECT_TRUE(rules.books().value().holds());
}

TEST_P(Reconciliation, OrdersBeyondTheWindowAreLeftAndAServiceThatCannotTellIsCounted)
{
    order("order_Old", "payer", 10'000);
    api.addPayment("order_Old", "pay_Old", 10'000);
    now += reconcileWindow + 1;
    auto report = reconcile(rules, lookup, now);
    EXPECT_EQ(report.ordersChecked, 0);
    EXPECT_EQ(api.lookups(), 0u);

    order("order_New", "payer", 10'000);
    for (const auto& [name, failing] : {std::pair{"service down", paymentServiceLookup(
                                             {kestrova::test::unreachableURL(), keyID, keySecret})},
             std::pair{"another key", paymentServiceLookup({api.baseURL(), keyID, "not-the-secret"})}}) {
        report = reconcile(rules, failing, now);
        EXPECT_EQ(report.ordersChecked, 1) << name;
        EXPECT_EQ(report.failed, 1) << name;
        ASSERT_EQ(report.lines.size(), 1u) << name;
        EXPECT_NE(report.lines[0].find("order_New: not checked"), std::string::npos) << report.lines[0];
        EXPECT_EQ(report.lines[0].find("not-the-secret"), std::string::npos) << "the secret is never printed";
    }
    EXPECT_EQ(balance("payer"), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, Reconciliation, ::testing::ValuesIn(test::storeFactories()), test::storeName);

} // namespace
} // namespace kestrova::server
