// Money across two kestrova-server processes over one database, on each store several processes
// can share, with stand-ins of the payment and payouts services: a webhook delivered to both at
// once credits once, `reconcile` credits an order whose page never came back, and a randomised run
// of top-ups, rentals, fees and payouts keeps `books` balanced after every step.
#include "server/make_store.hpp"
#include "server/payment_signature.hpp"
#include "tests/server/http_client.hpp"
#include "tests/server/money_stand_ins.hpp"
#include "tests/server/server_process.hpp"
#include "tests/server/store_factories.hpp"
#include "tests/server/unsigned_token.hpp"

#include "platform/child_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <latch>
#include <random>
#include <thread>

namespace kestrova::server {
namespace {

using nlohmann::json;
using namespace test;
namespace fs = std::filesystem;

constexpr const char* keyID = "rzp_test_money_http";
constexpr const char* keySecret = "money-http-key-secret";
constexpr const char* webhookSecret = "money-http-webhook-secret";

long long nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct SharedStore {
    std::string name;
    bool postgres;
};
void PrintTo(const SharedStore& store, std::ostream* out) { *out << store.name; }

class MoneyHttp : public ::testing::TestWithParam<SharedStore> {
protected:
    void SetUp() override
    {
        if (GetParam().postgres) {
            const auto uri = testPostgresURI();
            if (!uri)
                GTEST_SKIP() << "KESTROVA_TEST_POSTGRES is not set";
            schema = freshPostgresSchema(*uri);
            db = schema->uri;
        } else {
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            std::ranges::replace(name, '/', '-');
            dir = fs::temp_directory_path() / ("money-http-" + std::to_string(::getpid()) + "-" + name);
            fs::remove_all(dir);
            fs::create_directories(dir);
            db = (dir / "db.sqlite3").string();
        }
    }
    void TearDown() override
    {
        servers.clear();
        if (!dir.empty())
            fs::remove_all(dir);
    }

    std::vector<std::string> settings() const
    {
        return {"--db", db, "--payment-key-id", keyID, "--payment-key-secret", keySecret, "--payment-webhook-secret",
            webhookSecret, "--payment-api-url", paymentsAPI.baseURL(), "--payouts-api-url", payoutsAPI.baseURL(),
            "--payouts-account-number", "2323230000000001", "--platform-fee-percent", "12.5", "--payout-minimum", "1",
            "--host-silence-limit", "86400"};
    }
    void startTwo() { servers = ServerProcess::startTogether(SERVER_PROGRAM, {settings(), settings()}); }

    // One of the operator's commands on the same settings: its exit status and output.
    platform::ChildResult command(const std::string& name) const
    {
        auto args = settings();
        args.insert(args.begin(), name);
        return platform::runChild(SERVER_PROGRAM, args);
    }
    ::testing::AssertionResult booksHold() const
    {
        const auto books = command("books");
        if (books.succeeded() && books.output.find("the books balance") != std::string::npos)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << books.reason() << "\n" << books.output;
    }

    HttpReply call(std::size_t server, const std::string& method, const std::string& target, const json& body = nullptr,
        const std::string& user = "", Headers headers = {})
    {
        if (!user.empty())
            headers.emplace_back("Authorization", "Bearer " + emulatorToken(user, "demo-kestrova", nowSeconds()));
        return httpCall("127.0.0.1", servers.at(server).port(), method, target, body.is_null() ? "" : body.dump(),
            headers);
    }
    HttpReply deliver(std::size_t server, const std::string& body, const std::string& eventID)
    {
        Headers headers{{"X-Razorpay-Signature", webhookSignature(webhookSecret, body)},
            {"X-Razorpay-Event-Id", eventID}, {"Content-Type", "application/json"}};
        return httpCall("127.0.0.1", servers.at(server).port(), "POST", "/api/payments/webhook", body, headers);
    }
    std::string createOrder(std::size_t server, const std::string& user, int rupees)
    {
        const auto reply = call(server, "POST", "/api/payments/create-order", {{"amount", rupees}}, user);
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return reply.json().value("id", "");
    }
    double balance(const std::string& user)
    {
        return call(0, "GET", "/api/users/balance", nullptr, user).json().at("balance").get<double>();
    }

    PaymentsAPIStandIn paymentsAPI{keyID, keySecret};
    PayoutsAPIStandIn payoutsAPI{keyID, keySecret};
    std::shared_ptr<FreshPostgresSchema> schema;
    fs::path dir;
    std::string db;
    std::vector<ServerProcess> servers;
};

TEST_P(MoneyHttp, OneEventDeliveredToBothServersAtOnceCreditsOnce)
{
    startTwo();
    const auto order = createOrder(0, "payer", 700);
    const auto body = paymentEventBody("payment.captured", order, "pay_Both", 70'000);
    std::vector<unsigned> statuses(4);
    {
        std::latch ready(4);
        std::vector<std::jthread> deliveries;
        for (std::size_t i = 0; i < 4; ++i) {
            deliveries.emplace_back([&, i] {
                ready.arrive_and_wait();
                // The same event twice on each server, and a second event of the same payment.
                statuses[i] = deliver(i % 2, body, i < 2 ? "evt_Same" : "evt_Other" + std::to_string(i)).status;
            });
        }
    }
    EXPECT_EQ(statuses, std::vector<unsigned>(4, 200u));
    EXPECT_DOUBLE_EQ(balance("payer"), 700);
    EXPECT_TRUE(booksHold());
}

TEST_P(MoneyHttp, ReconcileCreditsAnOrderWhosePageNeverCameBack)
{
    startTwo();
    const auto order = createOrder(1, "payer", 250);
    paymentsAPI.addPayment(order, "pay_Lost", 25'000);
    auto run = command("reconcile");
    EXPECT_TRUE(run.succeeded()) << run.reason() << "\n" << run.output;
    EXPECT_NE(run.output.find(order + ": credited pay_Lost"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("1 open orders checked, 1 credited, 0 failed"), std::string::npos) << run.output;
    EXPECT_DOUBLE_EQ(balance("payer"), 250);

    // The page's verify arriving after all, and a second run: nothing more.
    const auto verified = call(0, "POST", "/api/payments/verify",
        {{"razorpay_payment_id", "pay_Lost"}, {"razorpay_order_id", order},
            {"razorpay_signature", paymentSignature(keySecret, order, "pay_Lost")}, {"amount_paid", 250}},
        "payer");
    EXPECT_EQ(verified.json().value("success", false), true) << verified.body;
    run = command("reconcile");
    EXPECT_NE(run.output.find("0 open orders checked, 0 credited"), std::string::npos) << run.output;
    EXPECT_DOUBLE_EQ(balance("payer"), 250);
    EXPECT_TRUE(booksHold());
}

TEST_P(MoneyHttp, AHugeWebhookBodyIsRefusedUnread)
{
    startTwo();
    const std::string huge(200 * 1024, 'x');
    EXPECT_EQ(deliver(0, huge, "evt_Huge").status, 413u);
}

// A short randomised run over both servers; the seed is printed so a failure can be replayed.
TEST_P(MoneyHttp, BooksBalanceAfterEveryStepOfARandomRun)
{
    startTwo();
    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };

    std::vector<std::pair<std::string, std::string>> machines; // machine id, its token
    const std::vector<std::string> hosts{"host-a", "host-b"};
    for (const auto& host : hosts) {
        const auto reply = call(pick(2), "POST", "/api/machines/register",
            {{"host_id", host}, {"gpu_name", "RTX 4090"}, {"vram_gb", 24}, {"hourly_rate", 600}});
        ASSERT_EQ(reply.status, 200u) << reply.body;
        machines.emplace_back(reply.json().at("machine_id"), reply.json().at("machine_token"));
    }
    const std::vector<std::string> renters{"renter-a", "renter-b"};
    std::map<std::string, std::string> pendingPayouts; // payout id → its amount in paise, as text
    int event = 0;

    int rentalsBilled = 0;
    int payoutsMade = 0;
    // Each kind of step comes round in turn; what it does, and on which server, is drawn.
    for (int step = 0; step < 15; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        switch (step % 3) {
        case 0: { // a top-up, reported by the page, the webhook or both, to either server
            const auto& renter = renters[pick(2)];
            const int rupees = 50 + static_cast<int>(pick(5)) * 50;
            const auto order = createOrder(pick(2), renter, rupees);
            const std::string payment = "pay_" + order.substr(6);
            const auto way = pick(3);
            if (way != 1) {
                call(pick(2), "POST", "/api/payments/verify",
                    {{"razorpay_payment_id", payment}, {"razorpay_order_id", order},
                        {"razorpay_signature", paymentSignature(keySecret, order, payment)}, {"amount_paid", rupees}},
                    renter);
            }
            if (way != 0) {
                const auto body = paymentEventBody("payment.captured", order, payment, rupees * 100LL);
                EXPECT_EQ(deliver(pick(2), body, "evt_" + std::to_string(++event)).status, 200u);
            }
            break;
        }
        case 1: { // a rental from start to bill, its steps on either server
            const auto& [machine, token] = machines[pick(2)];
            const auto& renter = balance(renters[0]) >= balance(renters[1]) ? renters[0] : renters[1];
            const auto started = call(pick(2), "POST", "/api/rentals/start", {{"machine_id", machine}}, renter);
            if (started.status != 200)
                break; // too little balance: refused, nothing moved
            httpCall("127.0.0.1", servers[pick(2)].port(), "POST", "/api/machines/set-url",
                json{{"machine_id", machine}, {"url", "https://w.example/"}}.dump(),
                {{"Authorization", "Bearer " + token}});
            const auto active = call(pick(2), "GET", "/api/rentals/active", nullptr, renter).json();
            const auto stopped = call(pick(2), "POST", "/api/rentals/stop",
                {{"rental_id", active.at("rental_id")}, {"machine_id", machine}}, renter);
            EXPECT_EQ(stopped.status, 200u) << stopped.body;
            rentalsBilled += stopped.status == 200;
            break;
        }
        case 2: { // a host withdraws part of what it may, and the service settles some payouts
            const auto& host = hosts[pick(2)];
            const auto earnings = call(pick(2), "GET", "/api/payouts/earnings", nullptr, host).json();
            const double withdrawable = earnings.at("withdrawable").get<double>();
            if (withdrawable >= 1) {
                const auto reply = call(pick(2), "POST", "/api/payouts",
                    {{"amount", std::floor(withdrawable / 2 + 1)}, {"upi", "host.money@okbank"}}, host);
                if (reply.status == 200) {
                    ++payoutsMade;
                    pendingPayouts[reply.json().at("payout_id")]
                        = std::to_string(std::llround(reply.json().at("amount").get<double>() * 100));
                } else {
                    EXPECT_EQ(reply.status, 409u) << reply.body; // one of its payouts is pending
                }
            }
            if (!pendingPayouts.empty() && pick(2) == 0) {
                const auto settled = pendingPayouts.begin();
                const char* ends[] = {"payout.processed", "payout.reversed", "payout.failed"};
                EXPECT_EQ(deliver(pick(2), payoutEventBody(ends[pick(3)], settled->first, std::stoll(settled->second)),
                              "evt_" + std::to_string(++event))
                              .status,
                    200u);
                pendingPayouts.erase(settled);
            }
            break;
        }
        }
        ASSERT_TRUE(booksHold());
    }
    EXPECT_GT(rentalsBilled, 0);
    EXPECT_GT(payoutsMade, 0);
}

TEST_P(MoneyHttp, BooksSayWhenMoneyAppearedFromNowhere)
{
    startTwo();
    const auto order = createOrder(0, "payer", 100);
    EXPECT_EQ(deliver(1, paymentEventBody("payment.captured", order, "pay_1", 10'000), "evt_1").status, 200u);
    ASSERT_TRUE(booksHold());
    // A balance moved behind the ledger's back, as a faulty statement would.
    Config config;
    config.dbPath = db;
    const auto store = makeStore(config, 1);
    ASSERT_TRUE(store->write("test", [](StoreTransaction& data) -> Result<> {
        data.credit("payer", 1);
        return {};
    }).ok());
    const auto books = command("books");
    EXPECT_EQ(books.exitStatus, 1) << books.output;
    EXPECT_NE(books.output.find("balance is not its ledger's sum: payer"), std::string::npos) << books.output;
    EXPECT_NE(books.output.find("THE BOOKS DO NOT BALANCE"), std::string::npos) << books.output;
}

INSTANTIATE_TEST_SUITE_P(Stores, MoneyHttp,
    ::testing::Values(SharedStore{"SqliteFile", false}, SharedStore{"Postgres", true}),
    [](const ::testing::TestParamInfo<SharedStore>& info) { return info.param.name; });

} // namespace
} // namespace kestrova::server
