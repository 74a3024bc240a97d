// Money through handleRequest over a fresh store of each kind: top-ups credited once whichever of
// the page's verify and the services' webhooks comes first, the marketplace's fee, and payouts to
// a stand-in payouts service, with the books checked after each case.
#include "server/handler.hpp"
#include "server/payment_signature.hpp"
#include "tests/server/money_stand_ins.hpp"
#include "tests/server/rules_fixture.hpp"
#include "tests/server/unsigned_token.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrova::server {
namespace {

using nlohmann::json;
constexpr const char* keySecret = "money-key-secret";
constexpr const char* webhookSecret = "money-webhook-secret";
constexpr const char* keyID = "rzp_test_money";

class MoneyTest : public ::testing::TestWithParam<test::StoreFactory> {
protected:
    std::shared_ptr<Store> store = GetParam().make();
    Millis now = 1'800'000'000'000;
    test::PayoutsAPIStandIn payoutsAPI{keyID, keySecret};
    std::vector<std::string> logged;
    MarketplaceRules rules{*store, [this] { return now; }, {.hostSilence = test::day, .ready = test::day},
        {.feeBasisPoints = 1'000, .payoutMinimum = 10'000}};
    Context context = [this] {
        Context made{rules, {"demo-kestrova", true}, {"app://localhost"}, keySecret, false, [this] { return now; }};
        made.paymentWebhookSecret = webhookSecret;
        made.log = [this](const std::string& line) { logged.push_back(line); };
        made.openPayout = payoutsServiceOpener(
            {payoutsAPI.baseURL(), keyID, keySecret, "2323230000000001", std::chrono::seconds(5)}, made.log);
        return made;
    }();

    Response send(const std::string& target, const std::string& body, const std::string& user,
        std::vector<std::pair<std::string, std::string>> headers = {}, http::verb method = http::verb::post)
    {
        Request request{method, target, 11};
        request.set(http::field::host, "127.0.0.1:8787");
        if (!user.empty())
            request.set(http::field::authorization, "Bearer " + test::emulatorToken(user, "demo-kestrova", now / 1000));
        for (const auto& [name, value] : headers)
            request.set(name, value);
        request.body() = body;
        request.prepare_payload();
        return std::get<Response>(handleRequest(request, context));
    }

    // As the payment service delivers an event: signed with `secret`, with its id.
    Response deliver(const std::string& body, const std::string& eventID, const std::string& secret = webhookSecret)
    {
        return send("/api/payments/webhook", body, "",
            {{"X-Razorpay-Signature", webhookSignature(secret, body)}, {"X-Razorpay-Event-Id", eventID}});
    }

    std::string createOrder(const std::string& user, int rupees)
    {
        auto reply = send("/api/payments/create-order", json{{"amount", rupees}}.dump(), user);
        EXPECT_EQ(reply.result(), http::status::ok) << reply.body();
        return json::parse(reply.body()).at("id").get<std::string>();
    }

    Response verify(const std::string& user, const std::string& orderID, const std::string& paymentID, int rupees)
    {
        return send("/api/payments/verify",
            json{{"razorpay_payment_id", paymentID}, {"razorpay_order_id", orderID},
                {"razorpay_signature", paymentSignature(keySecret, orderID, paymentID)}, {"amount_paid", rupees}}
                .dump(),
            user);
    }

    Paise balance(const std::string& user) { return rules.balance(user).value(); }

    ::testing::AssertionResult booksHold()
    {
        const auto books = rules.books();
        if (!books.ok())
            return ::testing::AssertionFailure() << books.error().message;
        const auto& t = books.value().totals;
        if (books.value().holds())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "top-ups " << t.toppedUp << ", balances " << t.balances << ", fees "
                                             << t.fees << ", paid out " << t.paidOut << ", lowest " << t.lowestBalance
                                             << ", users off their ledger " << books.value().usersOffLedger.size();
    }

    // A host whose machine earned `cost` paise for a rental by `renter` (topped up beforehand).
    void earn(const std::string& host, const std::string& renter, Paise hourlyRate, Millis duration)
    {
        auto machine = rules.registerMachine({host, "RTX 4090", 24, hourlyRate});
        ASSERT_TRUE(machine.ok());
        auto rental = rules.startRental(renter, machine.value().id);
        ASSERT_TRUE(rental.ok()) << rental.error().message;
        ASSERT_TRUE(rules.setConnectionURL(machine.value().id, "https://w.example/").ok());
        now += duration;
        ASSERT_TRUE(rules.stopRental(renter, rental.value(), machine.value().id).ok());
    }

    void topUp(const std::string& user, int rupees)
    {
        const auto order = createOrder(user, rupees);
        ASSERT_EQ(verify(user, order, "pay_" + order.substr(6), rupees).result(), http::status::ok);
    }

    json earnings(const std::string& user)
    {
        return json::parse(send("/api/payouts/earnings", "", user, {}, http::verb::get).body());
    }
};

TEST_P(MoneyTest, ATopUpIsCreditedOnceWhicheverReportArrivesFirst)
{
    enum class Step { verify, captured, orderPaid, captureAgain };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"verify only", {Step::verify}},
        {"webhook only", {Step::captured}},
        {"verify, then webhook", {Step::verify, Step::captured}},
        {"webhook, then verify", {Step::captured, Step::verify}},
        {"the same event three times", {Step::captured, Step::captureAgain, Step::captureAgain}},
        {"both events of the payment, then verify", {Step::orderPaid, Step::captured, Step::verify}},
    };
    int round = 0;
    for (const auto& c : cases) {
        const std::string user = "payer" + std::to_string(++round);
        const auto order = createOrder(user, 500);
        const std::string payment = "pay_" + order.substr(6);
        for (const Step step : c.steps) {
            Response reply;
            switch (step) {
            case Step::verify:
                reply = verify(user, order, payment, 500);
                EXPECT_EQ(json::parse(reply.body()), json({{"success", true}})) << c.name;
                break;
            case Step::captured:
            case Step::captureAgain:
                reply = deliver(test::paymentEventBody("payment.captured", order, payment, 50'000), "evt_c" + order);
                break;
            case Step::orderPaid:
                reply = deliver(test::paymentEventBody("order.paid", order, payment, 50'000), "evt_o" + order);
                break;
            }
            EXPECT_EQ(reply.result(), http::status::ok) << c.name << ": " << reply.body();
        }
        EXPECT_EQ(balance(user), 50'000) << c.name;
        EXPECT_TRUE(booksHold()) << c.name;
    }
}

TEST_P(MoneyTest, AFailedPaymentThenItsCaptureCreditsOnce)
{
    const auto order = createOrder("payer", 200);
    // Out of order and replayed: the failure first, then the capture twice under new ids.
    for (const auto& [event, id] : {std::pair{"payment.failed", "evt_1"}, {"payment.captured", "evt_2"},
             {"payment.failed", "evt_3"}, {"payment.captured", "evt_4"}}) {
        EXPECT_EQ(deliver(test::paymentEventBody(event, order, "pay_A", 20'000), id).result(), http::status::ok);
    }
    EXPECT_EQ(balance("payer"), 20'000);
    EXPECT_TRUE(booksHold());
}

TEST_P(MoneyTest, WebhookEventsThatCannotBeActedOnCreditNothing)
{
    const auto order = createOrder("payer", 300);
    const auto captured = test::paymentEventBody("payment.captured", order, "pay_X", 30'000);
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> signature; // nothing: signed as the service signs
        http::status expected;
        bool logged;
    };
    const Case cases[] = {
        {"signed with another secret", captured, webhookSignature("guess", captured), http::status::bad_request},
        {"no signature", captured, "", http::status::bad_request},
        {"signature of another body", captured, webhookSignature(webhookSecret, captured + " "),
            http::status::bad_request},
        {"not JSON", "amount=30000", webhookSignature(webhookSecret, "amount=30000"), http::status::bad_request},
        {"a payment without its order", R"({"event":"payment.captured","payload":{"payment":{"entity":{"id":"p"}}}})",
            std::nullopt, http::status::bad_request},
        {"an event not acted on", R"({"event":"refund.created","payload":{}})", std::nullopt, http::status::ok},
        {"an unknown order", test::paymentEventBody("payment.captured", "order_Unknown", "pay_X", 30'000),
            std::nullopt, http::status::ok},
        {"another amount", test::paymentEventBody("payment.captured", order, "pay_X", 3'000), std::nullopt,
            http::status::ok, true},
        {"another currency", test::paymentEventBody("payment.captured", order, "pay_X", 30'000, "USD"), std::nullopt,
            http::status::ok, true},
    };
    int round = 0;
    for (const auto& c : cases) {
        logged.clear();
        const auto signature = c.signature.value_or(webhookSignature(webhookSecret, c.body));
        const auto reply = send("/api/payments/webhook", c.body, "",
            {{"X-Razorpay-Signature", signature}, {"X-Razorpay-Event-Id", "evt_" + std::to_string(++round)}});
        EXPECT_EQ(reply.result(), c.expected) << c.name << ": " << reply.body();
        EXPECT_EQ(logged.size(), c.logged ? 1u : 0u) << c.name;
        EXPECT_EQ(balance("payer"), 0) << c.name;
    }
    // Nothing above used the order up: its payment still credits.
    EXPECT_EQ(deliver(captured, "evt_final").result(), http::status::ok);
    EXPECT_EQ(balance("payer"), 30'000);
    EXPECT_TRUE(booksHold());
}

TEST_P(MoneyTest, TheHostEarnsThePriceLessTheFeeWhichTheLedgerShowsApart)
{
    topUp("renter", 500);
    earn("host", "renter", 6'000, 10 * test::minute); // ₹10.00 at ₹60/h
    EXPECT_EQ(balance("renter"), 50'000 - 1'000);
    EXPECT_EQ(balance("host"), 900);
    const auto ledger = json::parse(send("/api/ledger", "", "host", {}, http::verb::get).body());
    ASSERT_EQ(ledger.size(), 2u) << ledger.dump();
    EXPECT_EQ(ledger[0].at("kind"), "earning");
    EXPECT_EQ(ledger[0].at("amount"), 10);
    EXPECT_EQ(ledger[1].at("kind"), "fee");
    EXPECT_EQ(ledger[1].at("amount"), -1);
    EXPECT_EQ(ledger[1].at("rental_id"), ledger[0].at("rental_id"));
    const auto renterLedger = json::parse(send("/api/ledger", "", "renter", {}, http::verb::get).body());
    EXPECT_EQ(renterLedger[0].at("amount"), -10) << "the renter sees the price only";
    const auto summary = earnings("host");
    EXPECT_EQ(summary.at("earned"), 10);
    EXPECT_EQ(summary.at("fees"), 1);
    EXPECT_EQ(summary.at("withdrawable"), 9);
    EXPECT_TRUE(booksHold());
}

TEST_P(MoneyTest, APayoutIsPendingUntilProcessed)
{
    topUp("renter", 5'000);
    earn("host", "renter", 100'000, 60 * test::minute); // ₹1000 earned, ₹100 fee
    topUp("host", 1'000); // topped-up money is not withdrawable
    EXPECT_EQ(earnings("host").at("withdrawable"), 900);

    now += test::minute;
    auto reply = send("/api/payouts", R"({"amount":400,"upi":"host.name@okbank"})", "host");
    ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
    const auto payout = json::parse(reply.body());
    const auto payoutID = payout.at("payout_id").get<std::string>();
    EXPECT_EQ(payout.at("state"), "pending");
    EXPECT_EQ(payout.at("account_last_four"), "bank");
    EXPECT_EQ(reply.body().find("host.name"), std::string::npos) << "the address is never returned whole";
    ASSERT_EQ(payoutsAPI.payouts().size(), 1u);
    EXPECT_EQ(payoutsAPI.payouts()[0].idempotencyKey, payoutID);
    EXPECT_EQ(payoutsAPI.payouts()[0].request.at("amount"), 40'000);
    EXPECT_EQ(payoutsAPI.payouts()[0].request.at("reference_id"), payoutID);
    EXPECT_EQ(balance("host"), 90'000 + 100'000 - 40'000);
    auto summary = earnings("host");
    EXPECT_EQ(summary.at("pending"), 400);
    EXPECT_EQ(summary.at("withdrawable"), 500);
    EXPECT_EQ(summary.at("pending_payout").at("payout_id"), payoutID);
    EXPECT_TRUE(booksHold());

    // Settled once, whatever is redelivered.
    for (const auto& id : {"evt_p1", "evt_p1", "evt_p2"}) {
        EXPECT_EQ(deliver(test::payoutEventBody("payout.processed", payoutID, 40'000), id).result(), http::status::ok);
    }
    summary = earnings("host");
    EXPECT_EQ(summary.at("pending"), 0);
    EXPECT_EQ(summary.at("withdrawn"), 400);
    EXPECT_TRUE(summary.at("pending_payout").is_null());
    EXPECT_EQ(balance("host"), 150'000);
    const auto ledger = json::parse(send("/api/ledger", "", "host", {}, http::verb::get).body());
    EXPECT_EQ(ledger[0].at("kind"), "payout");
    EXPECT_EQ(ledger[0].at("state"), "processed");
    EXPECT_EQ(ledger[0].at("amount"), -400);
    EXPECT_TRUE(booksHold());
}

TEST_P(MoneyTest, AReversedOrFailedPayoutReturnsTheAmount)
{
    topUp("renter", 5'000);
    earn("host", "renter", 100'000, 60 * test::minute);
    for (const char* end : {"payout.reversed", "payout.failed"}) {
        now += test::minute;
        auto reply = send("/api/payouts",
            R"({"amount":300,"ifsc":"HDFC0001234","account_number":"123456789012","account_name":"Asha Rao"})", "host");
        ASSERT_EQ(reply.result(), http::status::ok) << reply.body();
        const auto payoutID = json::parse(reply.body()).at("payout_id").get<std::string>();
        EXPECT_EQ(json::parse(reply.body()).at("account_last_four"), "9012");
        EXPECT_EQ(balance("host"), 60'000) << end;
        now += test::minute;
        EXPECT_EQ(deliver(test::payoutEventBody(end, payoutID, 30'000), std::string("evt_") + end).result(),
            http::status::ok);
        EXPECT_EQ(balance("host"), 90'000) << end;
        EXPECT_EQ(earnings("host").at("withdrawable"), 900) << end;
        const auto ledger = json::parse(send("/api/ledger", "", "host", {}, http::verb::get).body());
        EXPECT_EQ(ledger[0].at("kind"), "payout-return") << end;
        EXPECT_EQ(ledger[0].at("amount"), 300) << end;
        EXPECT_TRUE(booksHold()) << end;
    }
    const auto bank = payoutsAPI.payouts()[0].request;
    EXPECT_EQ(bank.at("mode"), "IMPS");
    for (const auto& request : payoutsAPI.requests()) {
        if (request.target == "/v1/fund_accounts") {
            EXPECT_NE(request.body.find("123456789012"), std::string::npos) << "the service gets the account";
        }
    }
}

TEST_P(MoneyTest, BadPayoutRequestsReserveNothing)
{
    topUp("renter", 5'000);
    earn("host", "renter", 100'000, 60 * test::minute); // ₹900 withdrawable
    struct Case {
        const char* name;
        std::string body;
        http::status expected;
        std::string field;
    };
    const Case cases[] = {
        {"below the minimum", R"({"amount":99.99,"upi":"asha@okbank"})", http::status::bad_request, "amount"},
        {"above the withdrawable", R"({"amount":900.01,"upi":"asha@okbank"})", http::status::bad_request, "amount"},
        {"three decimals", R"({"amount":100.001,"upi":"asha@okbank"})", http::status::bad_request, "amount"},
        {"amount as text", R"({"amount":"500","upi":"asha@okbank"})", http::status::bad_request, "amount"},
        {"UPI without provider", R"({"amount":200,"upi":"host"})", http::status::bad_request, "upi"},
        {"UPI with spaces", R"({"amount":200,"upi":"a b@okbank"})", http::status::bad_request, "upi"},
        {"IFSC without the zero", R"({"amount":200,"ifsc":"HDFC1001234","account_number":"123456789","account_name":"Asha"})",
            http::status::bad_request, "ifsc"},
        {"short account number", R"({"amount":200,"ifsc":"HDFC0001234","account_number":"12345","account_name":"Asha"})",
            http::status::bad_request, "account_number"},
        {"no account name", R"({"amount":200,"ifsc":"HDFC0001234","account_number":"123456789"})",
            http::status::bad_request, "account_name"},
        {"both destinations", R"({"amount":200,"upi":"asha@okbank","ifsc":"HDFC0001234"})", http::status::bad_request,
            "destination"},
        {"no destination", R"({"amount":200})", http::status::bad_request, "destination"},
    };
    for (const auto& c : cases) {
        const auto reply = send("/api/payouts", c.body, "host");
        EXPECT_EQ(reply.result(), c.expected) << c.name << ": " << reply.body();
        EXPECT_EQ(json::parse(reply.body()).value("field", ""), c.field) << c.name;
        EXPECT_FALSE(json::parse(reply.body()).value("error", "").empty()) << c.name;
    }
    EXPECT_EQ(send("/api/payouts", R"({"amount":200,"upi":"asha@okbank"})", "renter").result(), http::status::bad_request)
        << "a renter's top-up is not withdrawable";
    EXPECT_EQ(balance("host"), 90'000);
    EXPECT_TRUE(payoutsAPI.payouts().empty());

    // The payouts service refusing or down: 502, and nothing stays reserved.
    for (const char* step : {"contacts", "fund_accounts", "payouts"}) {
        test::PayoutsAPIStandIn refusing{keyID, keySecret};
        refusing.failStep(step, 500);
        context.openPayout
            = payoutsServiceOpener({refusing.baseURL(), keyID, keySecret, "1", std::chrono::seconds(5)}, context.log);
        EXPECT_EQ(send("/api/payouts", R"({"amount":200,"upi":"asha@okbank"})", "host").result(), http::status::bad_gateway)
            << step;
    }
    context.openPayout = payoutsServiceOpener(
        {kestrova::test::unreachableURL(), keyID, keySecret, "1", std::chrono::seconds(5)}, context.log);
    EXPECT_EQ(send("/api/payouts", R"({"amount":200,"upi":"asha@okbank"})", "host").result(), http::status::bad_gateway);
    EXPECT_EQ(balance("host"), 90'000);
    EXPECT_TRUE(earnings("host").at("pending_payout").is_null());
    for (const auto& line : logged)
        EXPECT_EQ(line.find("asha@okbank"), std::string::npos) << "never logged: " << line;
    EXPECT_TRUE(booksHold());
}

TEST_P(MoneyTest, RacingPayoutsReserveOnce)
{
    topUp("renter", 5'000);
    earn("host", "renter", 100'000, 60 * test::minute);
    std::vector<http::status> results(4);
    test::race(4, [&](int i) {
        results[static_cast<std::size_t>(i)]
            = send("/api/payouts", R"({"amount":500,"upi":"asha@okbank"})", "host").result();
    });
    EXPECT_EQ(std::ranges::count(results, http::status::ok), 1);
    EXPECT_EQ(std::ranges::count(results, http::status::conflict), 3);
    EXPECT_EQ(balance("host"), 40'000);
    EXPECT_EQ(payoutsAPI.payouts().size(), 1u);
    EXPECT_TRUE(booksHold());
}

TEST_P(MoneyTest, APayoutBringsTheWalletEndOfTheHostsOwnRentalSooner)
{
    topUp("renter", 5'000);
    earn("host", "renter", 100'000, 60 * test::minute); // ₹900 to the host after the fee
    auto other = rules.registerMachine({"other-host", "RTX 4090", 24, 60'000}); // ₹10 a minute
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(rules.startRental("host", other.value().id).ok());
    ASSERT_TRUE(rules.setConnectionURL(other.value().id, "https://w.example/").ok()); // ₹900 lasts 90 minutes

    ASSERT_EQ(send("/api/payouts", R"({"amount":800,"upi":"asha@okbank"})", "host").result(), http::status::ok);
    now += 11 * test::minute; // what is left lasted 10
    EXPECT_FALSE(rules.activeRental("host").value().has_value()) << "ended when the wallet ran dry";
    const auto ledger = rules.ledger("host").value();
    ASSERT_FALSE(ledger.empty());
    EXPECT_EQ(ledger[0].kind, LedgerEntry::Kind::rental);
    EXPECT_EQ(ledger[0].endReason, EndReason::walletEmpty);
    EXPECT_GE(balance("host"), 0);
    EXPECT_TRUE(booksHold());
}

INSTANTIATE_TEST_SUITE_P(Stores, MoneyTest, ::testing::ValuesIn(test::storeFactories()), test::storeName);

} // namespace
} // namespace kestrova::server
