// The kestrova-server program over real HTTP on loopback, with tokens from the identity emulator.
#include "server/payment_signature.hpp"
#include "server/postgres_connection.hpp"
#include "tests/server/emulator_account.hpp"
#include "tests/server/http_client.hpp"
#include "tests/server/server_process.hpp"
#include "tests/server/store_factories.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <thread>

namespace kestrova::server {
namespace {

using nlohmann::json;
using namespace test;
namespace fs = std::filesystem;

constexpr const char* secret = "http-test-secret";

class ServerHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path()
            / ("server-test-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        emulator = emulatorAddress();
    }
    void TearDown() override
    {
        server.reset();
        fs::remove_all(dir);
    }

    std::vector<std::string> defaultArgs() const
    {
        return {
            "--db", (dir / "db.sqlite3").string(), "--payment-key-secret", secret, "--allow-origin", "app://localhost"};
    }
    void startServer(std::vector<std::string> extra = {})
    {
        auto args = defaultArgs();
        args.insert(args.end(), extra.begin(), extra.end());
        server.emplace(SERVER_PROGRAM, args);
    }
    HttpReply call(const std::string& method, const std::string& target, const json& body = nullptr,
        const std::string& token = "", Headers headers = {})
    {
        return callOn(*server, method, target, body, token, std::move(headers));
    }
    static HttpReply callOn(const ServerProcess& to, const std::string& method, const std::string& target,
        const json& body = nullptr, const std::string& token = "", Headers headers = {})
    {
        if (!token.empty())
            headers.emplace_back("Authorization", "Bearer " + token);
        return httpCall("127.0.0.1", to.port(), method, target, body.is_null() ? "" : body.dump(), headers);
    }

    std::string registerMachine(const std::string& hostID, double rate = 60)
    {
        auto reply = call("POST", "/api/machines/register",
            {{"host_id", hostID}, {"gpu_name", "RTX 4090"}, {"vram_gb", 24}, {"hourly_rate", rate}});
        EXPECT_EQ(reply.status, 200u) << reply.body;
        const auto id = reply.json().at("machine_id").get<std::string>();
        machineTokens[id] = reply.json().at("machine_token").get<std::string>();
        return id;
    }

    std::string status(const std::string& machine)
    {
        return call("GET", "/api/machines/" + machine + "/status", nullptr, machineTokens.at(machine))
            .json()
            .value("status", "");
    }

    // The page's top-up path, with the signature the payment provider would compute.
    void topUp(const Account& account, int rupees)
    {
        auto order = call("POST", "/api/payments/create-order", {{"amount", rupees}}, account.idToken).json();
        const auto orderID = order.at("id").get<std::string>();
        const std::string paymentID = "pay_" + orderID.substr(6);
        auto verified = call("POST", "/api/payments/verify",
            {{"razorpay_payment_id", paymentID}, {"razorpay_order_id", orderID},
                {"razorpay_signature", paymentSignature(secret, orderID, paymentID)}, {"amount_paid", rupees}},
            account.idToken);
        ASSERT_EQ(verified.status, 200u) << verified.body;
    }

    double balance(const Account& account)
    {
        return call("GET", "/api/users/balance", nullptr, account.idToken).json().at("balance").get<double>();
    }

    fs::path dir;
    std::optional<EmulatorAddress> emulator;
    std::optional<std::string> postgres = testPostgresURI();
    std::optional<ServerProcess> server;
    std::map<std::string, std::string> machineTokens; // machine id → its token
};

#define REQUIRE_EMULATOR()                                                                                             \
    if (!emulator)                                                                                                     \
    GTEST_SKIP() << "KESTROVA_TEST_AUTH_EMULATOR is not set: start the identity emulator "                             \
                    "(scripts/auth-emulator.sh PORT) and export KESTROVA_TEST_AUTH_EMULATOR=127.0.0.1:PORT"

#define REQUIRE_POSTGRES()                                                                                             \
    if (!postgres)                                                                                                     \
    GTEST_SKIP() << "KESTROVA_TEST_POSTGRES is not set: start a server (scripts/postgres.sh FOLDER PORT) and export "  \
                    "the URI it prints"

TEST_F(ServerHttp, AnnouncesItsPortAndAnswersPreflight)
{
    startServer();
    EXPECT_NE(server->port(), 0);
    auto preflight = call("OPTIONS", "/api/rentals/start", nullptr, "",
        {{"Origin", "app://localhost"}, {"Access-Control-Request-Method", "POST"},
            {"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(preflight.status, 204u);
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "app://localhost");
    EXPECT_NE(preflight.header("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
    auto list = call("GET", "/api/machines", nullptr, "", {{"Origin", "app://localhost"}});
    EXPECT_EQ(list.status, 200u);
    EXPECT_EQ(list.json(), json::array());
    EXPECT_EQ(list.header("Access-Control-Allow-Origin"), "app://localhost");
    EXPECT_EQ(list.header("Content-Type"), "application/json");
}

TEST_F(ServerHttp, BadRequestsGetErrors)
{
    startServer();
    struct Case {
        const char* name;
        std::string method, target, body;
        Headers headers;
        unsigned expected;
    };
    const Case cases[] = {
        {"malformed json", "POST", "/api/machines/register", "{\"host_id\":", {}, 400},
        {"missing member", "POST", "/api/machines/set-url", R"({"url":"https://a.example"})", {}, 400},
        {"oversized body", "POST", "/api/machines/register", std::string(100'000, ' '), {}, 413},
        {"no token", "GET", "/api/users/balance", "", {}, 401},
        {"garbage token", "GET", "/api/rentals/active", "", {{"Authorization", "Bearer abc.def.ghi"}}, 401},
        {"unknown machine", "DELETE", "/api/machines/unknown", "", {}, 401},
        {"checkout off", "GET", "/dev/checkout.js", "", {}, 404},
    };
    for (const auto& c : cases) {
        auto reply = httpCall("127.0.0.1", server->port(), c.method, c.target, c.body, c.headers);
        EXPECT_EQ(reply.status, c.expected) << c.name << ": " << reply.body;
        EXPECT_TRUE(reply.json().is_object() && reply.json()["error"].is_string()) << c.name << ": " << reply.body;
    }
    EXPECT_EQ(call("GET", "/api/machines").json(), json::array());
}

TEST_F(ServerHttp, RefusesToStartOnBadArguments)
{
    EXPECT_NE(platform::runChild(SERVER_PROGRAM, {"--listen", "nowhere"}).exitStatus, 0);
    EXPECT_NE(platform::runChild(SERVER_PROGRAM, {"--ready-limit", "0"}).exitStatus, 0);
    EXPECT_NE(platform::runChild(SERVER_PROGRAM, {"--host-silence-limit", "2.5"}).exitStatus, 0);
    EXPECT_NE(
        platform::runChild(SERVER_PROGRAM, {"--no-emulator", "--db", (dir / "x.sqlite3").string()}).exitStatus, 0);
}

TEST_F(ServerHttp, ASilentHostLeavesTheListAfterTheLimitGiven)
{
    startServer({"--host-silence-limit", "1"});
    const auto machine = registerMachine("host");
    EXPECT_EQ(call("GET", "/api/machines").json().size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(call("GET", "/api/machines").json(), json::array());
    EXPECT_EQ(status(machine), "available");
    EXPECT_EQ(call("GET", "/api/machines").json().size(), 1u);
}

TEST_F(ServerHttp, ARentalWithoutAnAddressEndsAfterTheLimitGiven)
{
    REQUIRE_EMULATOR();
    startServer({"--ready-limit", "1"});
    const Account renter = signUp(*emulator);
    const auto machine = registerMachine("host");
    topUp(renter, 50);
    ASSERT_EQ(call("POST", "/api/rentals/start", {{"machine_id", machine}}, renter.idToken).status, 200u);
    EXPECT_EQ(status(machine), "rented");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(status(machine), "available");
    EXPECT_TRUE(call("GET", "/api/rentals/active", nullptr, renter.idToken).json().is_null());
    EXPECT_DOUBLE_EQ(balance(renter), 50);
    const auto ledger = call("GET", "/api/ledger", nullptr, renter.idToken).json();
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(ledger[0].at("end_reason"), "not_ready");
    EXPECT_EQ(ledger[0].at("amount"), 0);
    EXPECT_EQ(call("GET", "/api/ledger").status, 401u);
}

TEST_F(ServerHttp, RentalFromEndToEnd)
{
    REQUIRE_EMULATOR();
    startServer();
    const Account host = signUp(*emulator);
    const Account renter = signUp(*emulator);
    const auto machine = registerMachine(host.uid, 60);
    EXPECT_EQ(status(machine), "available");

    auto refused = call("POST", "/api/rentals/start", {{"machine_id", machine}}, renter.idToken);
    EXPECT_EQ(refused.status, 402u) << "no balance yet";
    EXPECT_EQ(call("POST", "/api/rentals/start", {{"machine_id", machine}}, host.idToken).status, 403u);

    topUp(renter, 100);
    EXPECT_DOUBLE_EQ(balance(renter), 100);
    auto started = call("POST", "/api/rentals/start", {{"machine_id", machine}}, renter.idToken);
    ASSERT_EQ(started.status, 200u) << started.body;
    EXPECT_EQ(started.json().at("success"), true);
    EXPECT_EQ(status(machine), "rented");

    const json report = {{"machine_id", machine}, {"url", "https://w.example/?token=1"}};
    EXPECT_EQ(call("POST", "/api/machines/set-url", report).status, 401u);
    EXPECT_EQ(call("POST", "/api/machines/set-url", report, renter.idToken).status, 401u);
    EXPECT_EQ(call("POST", "/api/machines/set-url", report, machineTokens.at(machine)).status, 200u);
    auto active = call("GET", "/api/rentals/active", nullptr, renter.idToken).json();
    EXPECT_EQ(active.at("connection_url"), "https://w.example/?token=1");
    EXPECT_EQ(active.at("hourly_rate"), 60);

    const json stopBody = {{"rental_id", active.at("rental_id")}, {"machine_id", machine}};
    auto stopped = call("POST", "/api/rentals/stop", stopBody, renter.idToken);
    ASSERT_EQ(stopped.status, 200u) << stopped.body;
    EXPECT_EQ(stopped.json().at("minutes"), 1);
    EXPECT_DOUBLE_EQ(stopped.json().at("cost").get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(balance(renter), 99);
    EXPECT_DOUBLE_EQ(balance(host), 1);
    EXPECT_EQ(status(machine), "available");
    EXPECT_TRUE(call("GET", "/api/rentals/active", nullptr, renter.idToken).json().is_null());

    EXPECT_EQ(call("DELETE", "/api/machines/" + machine).status, 401u);
    EXPECT_EQ(call("DELETE", "/api/machines/" + machine, nullptr, machineTokens.at(machine)).status, 200u);
    EXPECT_EQ(call("GET", "/api/machines").json(), json::array());
}

TEST_F(ServerHttp, OfManyConcurrentStartsExactlyOneWins)
{
    REQUIRE_EMULATOR();
    startServer();
    const Account host = signUp(*emulator);
    constexpr int renters = 12;
    std::vector<Account> accounts;
    for (int i = 0; i < renters; ++i) {
        accounts.push_back(signUp(*emulator));
        topUp(accounts.back(), 50);
    }

    // Several rounds, since one race may happen to come out right by luck.
    for (int round = 0; round < 5; ++round) {
        const auto machine = registerMachine(host.uid);
        std::latch ready(renters);
        std::vector<HttpReply> replies(renters);
        {
            std::vector<std::jthread> threads;
            for (int i = 0; i < renters; ++i) {
                threads.emplace_back([&, i] {
                    ready.arrive_and_wait();
                    replies[i] = call("POST", "/api/rentals/start", {{"machine_id", machine}}, accounts[i].idToken);
                });
            }
        }
        const auto winner = std::find_if(replies.begin(), replies.end(), [](const auto& r) { return r.status == 200; });
        ASSERT_NE(winner, replies.end()) << "round " << round;
        EXPECT_EQ(
            std::count_if(replies.begin(), replies.end(), [](const auto& r) { return r.status == 409; }), renters - 1)
            << "round " << round;
        int withRental = 0;
        for (const auto& account : accounts) {
            withRental += !call("GET", "/api/rentals/active", nullptr, account.idToken).json().is_null();
        }
        ASSERT_EQ(withRental, 1) << "round " << round;

        const Account& renter = accounts[winner - replies.begin()];
        auto stopped = call("POST", "/api/rentals/stop",
            {{"rental_id", winner->json().at("rental_id")}, {"machine_id", machine}}, renter.idToken);
        ASSERT_EQ(stopped.status, 200u) << stopped.body;
    }
}

TEST_F(ServerHttp, ConcurrentStopsBillOnce)
{
    REQUIRE_EMULATOR();
    startServer();
    const Account host = signUp(*emulator);
    const Account renter = signUp(*emulator);
    const auto machine = registerMachine(host.uid, 600); // 10 rupees a minute
    topUp(renter, 50);
    const auto rentalID = call("POST", "/api/rentals/start", {{"machine_id", machine}}, renter.idToken)
                              .json()
                              .at("rental_id")
                              .get<std::string>();
    ASSERT_EQ(call("POST", "/api/machines/set-url", {{"machine_id", machine}, {"url", "https://w.example/?token=1"}},
                  machineTokens.at(machine))
                  .status,
        200u);

    constexpr int stops = 6;
    std::latch ready(stops);
    std::vector<unsigned> statuses(stops);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < stops; ++i) {
            threads.emplace_back([&, i] {
                ready.arrive_and_wait();
                statuses[i] = call(
                    "POST", "/api/rentals/stop", {{"rental_id", rentalID}, {"machine_id", machine}}, renter.idToken)
                                  .status;
            });
        }
    }
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200u), 1);
    EXPECT_DOUBLE_EQ(balance(renter), 40);
    EXPECT_DOUBLE_EQ(balance(host), 10);
}

TEST_F(ServerHttp, PaymentsRefuseForgeriesReplaysAndWrongAmounts)
{
    REQUIRE_EMULATOR();
    startServer();
    const Account payer = signUp(*emulator);
    const Account other = signUp(*emulator);
    const auto orderID = call("POST", "/api/payments/create-order", {{"amount", 200}}, payer.idToken)
                             .json()
                             .at("id")
                             .get<std::string>();
    auto verify = [&](const Account& who, const std::string& paymentID, const std::string& signature, double amount) {
        return call("POST", "/api/payments/verify",
            {{"razorpay_payment_id", paymentID}, {"razorpay_order_id", orderID}, {"razorpay_signature", signature},
                {"amount_paid", amount}},
            who.idToken);
    };
    const auto good = paymentSignature(secret, orderID, "pay_A");
    EXPECT_EQ(verify(payer, "pay_A", paymentSignature("wrong-secret", orderID, "pay_A"), 200).status, 400u);
    EXPECT_EQ(verify(payer, "pay_A", good, 2000).status, 400u);
    EXPECT_EQ(verify(other, "pay_A", good, 200).status, 404u);
    EXPECT_EQ(verify(payer, "pay_A", good, 200).status, 200u);
    // Replayed: done before (as after the webhook), not credited again.
    EXPECT_EQ(verify(payer, "pay_A", good, 200).status, 200u);
    EXPECT_EQ(verify(payer, "pay_B", paymentSignature(secret, orderID, "pay_B"), 200).status, 409u);
    EXPECT_DOUBLE_EQ(balance(payer), 200);
    EXPECT_DOUBLE_EQ(balance(other), 0);
}

TEST_F(ServerHttp, RestartKeepsBalancesMachinesAndRentals)
{
    REQUIRE_EMULATOR();
    startServer();
    const Account host = signUp(*emulator);
    const Account renter = signUp(*emulator);
    const auto listed = registerMachine(host.uid, 30);
    const auto rented = registerMachine(host.uid, 90);
    topUp(renter, 75);
    ASSERT_EQ(call("POST", "/api/rentals/start", {{"machine_id", rented}}, renter.idToken).status, 200u);
    EXPECT_EQ(server->stop(), 0);

    startServer();
    EXPECT_DOUBLE_EQ(balance(renter), 75);
    auto list = call("GET", "/api/machines").json();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].at("id"), listed);
    EXPECT_EQ(status(rented), "rented");
    EXPECT_EQ(call("GET", "/api/rentals/active", nullptr, renter.idToken).json().at("machine_id"), rented);
}

TEST_F(ServerHttp, EmulatorTokensAreCheckedAgainstTheSettings)
{
    REQUIRE_EMULATOR();
    const Account user = signUp(*emulator);
    startServer({"--project-id", "some-other-project"});
    EXPECT_EQ(call("GET", "/api/users/balance", nullptr, user.idToken).status, 401u);
    server.reset();
    startServer({"--no-emulator"});
    EXPECT_EQ(call("GET", "/api/users/balance", nullptr, user.idToken).status, 401u);
    server.reset();
    startServer();
    EXPECT_EQ(call("GET", "/api/users/balance", nullptr, user.idToken).status, 200u);
}

TEST_F(ServerHttp, TestCheckoutServesScriptAndSignsRealOrders)
{
    REQUIRE_EMULATOR();
    startServer({"--test-checkout"});
    const Account payer = signUp(*emulator);
    auto script = call("GET", "/dev/checkout.js");
    EXPECT_EQ(script.status, 200u);
    EXPECT_NE(script.body.find("window.Razorpay"), std::string::npos);
    const auto orderID = call("POST", "/api/payments/create-order", {{"amount", 75}}, payer.idToken)
                             .json()
                             .at("id")
                             .get<std::string>();
    auto payment = call("POST", "/dev/checkout/pay", {{"order_id", orderID}}, "", {{"Origin", "app://localhost"}});
    ASSERT_EQ(payment.status, 200u) << payment.body;
    EXPECT_EQ(payment.header("Access-Control-Allow-Origin"), "app://localhost");
    auto body = payment.json();
    body["amount_paid"] = 75;
    EXPECT_EQ(call("POST", "/api/payments/verify", body, payer.idToken).status, 200u);
    EXPECT_DOUBLE_EQ(balance(payer), 75);
}

} // namespace
} // namespace kestrova::server

namespace kestrova::server {
namespace {

// Sends the same request to every server at once; gives their replies in the same order.
std::vector<HttpReply> atOnce(const std::vector<std::function<HttpReply()>>& requests)
{
    std::latch ready(static_cast<std::ptrdiff_t>(requests.size()));
    std::vector<HttpReply> replies(requests.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            threads.emplace_back([&, i] {
                ready.arrive_and_wait();
                replies[i] = requests[i]();
            });
        }
    }
    return replies;
}

long countStatus(const std::vector<HttpReply>& replies, unsigned status)
{
    return std::count_if(replies.begin(), replies.end(), [status](const auto& r) { return r.status == status; });
}

TEST_F(ServerHttp, TwoProcessesOverOnePostgresDatabaseKeepEveryRule)
{
    REQUIRE_EMULATOR();
    REQUIRE_POSTGRES();
    const auto schema = freshPostgresSchema(*postgres);
    // Both start at once on the empty database, so both may try to create the schema.
    auto args = defaultArgs();
    args.insert(args.end(), {"--db", schema->uri});
    auto started = ServerProcess::startTogether(SERVER_PROGRAM, {args, args});
    server.emplace(std::move(started[0]));
    const std::vector<const ServerProcess*> servers{&*server, &started[1]};

    const Account host = signUp(*emulator);
    constexpr int renters = 8;
    std::vector<Account> accounts;
    for (int i = 0; i < renters; ++i) {
        accounts.push_back(signUp(*emulator));
        topUp(accounts.back(), 50);
    }

    // One payment verified through both processes at once is credited once; both say it is done.
    const auto order = call("POST", "/api/payments/create-order", {{"amount", 20}}, accounts[0].idToken).json();
    const auto orderID = order.at("id").get<std::string>();
    const json payment = {{"razorpay_payment_id", "pay_" + orderID.substr(6)}, {"razorpay_order_id", orderID},
        {"razorpay_signature", paymentSignature(secret, orderID, "pay_" + orderID.substr(6))}, {"amount_paid", 20}};
    const auto verified = atOnce({[&] { return callOn(*servers[0], "POST", "/api/payments/verify", payment,
                                            accounts[0].idToken); },
        [&] { return callOn(*servers[1], "POST", "/api/payments/verify", payment, accounts[0].idToken); }});
    EXPECT_EQ(countStatus(verified, 200), 2);
    EXPECT_DOUBLE_EQ(balance(accounts[0]), 70);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto machine = registerMachine(host.uid, 600); // 10 rupees a minute
        std::vector<std::function<HttpReply()>> starts;
        for (int i = 0; i < renters; ++i) {
            starts.push_back([&, i] {
                return callOn(*servers[i % 2], "POST", "/api/rentals/start", {{"machine_id", machine}},
                    accounts[i].idToken);
            });
        }
        const auto replies = atOnce(starts);
        ASSERT_EQ(countStatus(replies, 200), 1);
        EXPECT_EQ(countStatus(replies, 409), renters - 1);
        const auto winner = std::find_if(replies.begin(), replies.end(), [](const auto& r) { return r.status == 200; });
        const Account& renter = accounts[winner - replies.begin()];
        EXPECT_EQ(callOn(*servers[1], "GET", "/api/machines/" + machine + "/status", nullptr, machineTokens.at(machine))
                      .json()
                      .value("status", ""),
            "rented");
        ASSERT_EQ(callOn(*servers[1], "POST", "/api/machines/set-url",
                      {{"machine_id", machine}, {"url", "https://w.example/?token=1"}}, machineTokens.at(machine))
                      .status,
            200u);

        // The renter's stop reaches both processes: billed once.
        const json stop = {{"rental_id", winner->json().at("rental_id")}, {"machine_id", machine}};
        const auto stopped
            = atOnce({[&] { return callOn(*servers[0], "POST", "/api/rentals/stop", stop, renter.idToken); },
                [&] { return callOn(*servers[1], "POST", "/api/rentals/stop", stop, renter.idToken); }});
        EXPECT_EQ(countStatus(stopped, 200), 1);
        EXPECT_EQ(countStatus(stopped, 409), 1);
    }

    // Money moved only between the accounts: what was paid in is all there, split as billed.
    Paise total = std::llround(balance(host) * 100);
    for (const auto& account : accounts)
        total += std::llround(balance(account) * 100);
    EXPECT_EQ(total, (renters * 50 + 20) * 100);
    EXPECT_DOUBLE_EQ(balance(host), 30) << "three one-minute rentals at 10 rupees";
}

// A login role of the test's own, which can be refused and is dropped with what it owns.
class TemporaryRole {
public:
    TemporaryRole(PostgresConnection& admin, std::string name) : admin_(admin), name_(std::move(name))
    {
        admin_.exec(("CREATE ROLE " + name_ + " LOGIN").c_str());
    }
    ~TemporaryRole()
    {
        admin_.exec(("DROP OWNED BY " + name_).c_str());
        admin_.exec(("DROP ROLE " + name_).c_str());
    }
    const std::string& name() const { return name_; }

private:
    PostgresConnection& admin_;
    std::string name_;
};

// A waiting host hears of what happens on any process sharing the store, at once rather than at its
// time limit; the wakes come from the store's own path (in process on SQLite, LISTEN/NOTIFY across
// processes on PostgreSQL).
TEST_F(ServerHttp, WaitingRequestsWakeOnChangesFromAnyProcess)
{
    REQUIRE_EMULATOR();
    std::vector<std::vector<std::string>> argLists{defaultArgs()};
    std::shared_ptr<FreshPostgresSchema> schema;
    if (postgres) {
        schema = freshPostgresSchema(*postgres);
        auto args = defaultArgs();
        args.insert(args.end(), {"--db", schema->uri});
        argLists = {args, args};
    }
    auto started = ServerProcess::startTogether(SERVER_PROGRAM, argLists);
    server.emplace(std::move(started[0]));
    // The waiters wait on the first process; the changes are made on the last.
    const ServerProcess& changer = started.size() > 1 ? started[1] : *server;

    const std::string machine = registerMachine("host");
    const Account renter = signUp(*emulator);
    topUp(renter, 50);
    const auto waitOn = [&](const std::string& target, const std::string& token) {
        return std::async(std::launch::async, [this, target, token] { return call("GET", target, nullptr, token); });
    };
    const auto hostWait = [&](const std::string& known) {
        return waitOn("/api/machines/" + machine + "/status?wait=30&known=" + known, machineTokens.at(machine));
    };
    const auto answeredSoon = [](auto& future) {
        return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };

    // Nothing changes: the time limit answers with what the host knows.
    const auto quiet = call("GET", "/api/machines/" + machine + "/status?wait=1&known=available", nullptr,
        machineTokens.at(machine));
    EXPECT_EQ(quiet.json(), (json{{"status", "available"}}));

    // A start on the other process wakes the host and the renter's page.
    auto host = hostWait("available");
    auto page = waitOn("/api/rentals/active?wait=30&known=none", renter.idToken);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // both are waiting by now
    const auto start = callOn(changer, "POST", "/api/rentals/start", {{"machine_id", machine}}, renter.idToken);
    ASSERT_EQ(start.status, 200u) << start.body;
    ASSERT_TRUE(answeredSoon(host)) << "the start did not wake the waiting host";
    EXPECT_EQ(host.get().json(), (json{{"status", "rented"}}));
    ASSERT_TRUE(answeredSoon(page));
    const std::string rentalID = start.json().at("rental_id");
    EXPECT_EQ(page.get().json().at("rental_id"), rentalID);

    // The address reported on the other process makes the page ready.
    page = waitOn("/api/rentals/active?wait=30&known=" + rentalID + ":waiting", renter.idToken);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(callOn(changer, "POST", "/api/machines/set-url", {{"machine_id", machine}, {"url", "https://a.example/"}},
                  machineTokens.at(machine))
                  .status,
        200u);
    ASSERT_TRUE(answeredSoon(page));
    EXPECT_EQ(page.get().json().at("connection_url"), "https://a.example/");

    // A stop during the wait wakes both again.
    host = hostWait("rented");
    page = waitOn("/api/rentals/active?wait=30&known=" + rentalID + ":ready", renter.idToken);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(callOn(changer, "POST", "/api/rentals/stop", {{"rental_id", rentalID}, {"machine_id", machine}},
                  renter.idToken)
                  .status,
        200u);
    ASSERT_TRUE(answeredSoon(host));
    EXPECT_EQ(host.get().json(), (json{{"status", "available"}}));
    ASSERT_TRUE(answeredSoon(page));
    EXPECT_TRUE(page.get().json().is_null());
}

TEST_F(ServerHttp, AnUnreachableDatabaseGets503UntilItIsBack)
{
    REQUIRE_POSTGRES();
    const auto schema = freshPostgresSchema(*postgres);
    PostgresConnection admin(*postgres);
    const TemporaryRole role(admin, schema->name + "_server");
    admin.exec(("GRANT ALL ON SCHEMA " + schema->name + " TO " + role.name()).c_str());
    startServer({"--db", schema->uri + "&user=" + role.name()});
    const auto machine = registerMachine("host");

    // The database refuses the server's new connections and drops the ones it has.
    admin.exec(("ALTER ROLE " + role.name() + " NOLOGIN").c_str());
    for (int i = 0; i < 50; ++i) {
        admin.run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = ?", {role.name()});
        bool connected = false;
        admin.run("SELECT 1 FROM pg_stat_activity WHERE usename = ?", {role.name()},
            [&](const SqlRow&) { connected = true; });
        if (!connected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (const auto& [method, target, body] : {std::tuple{"GET", "/api/machines", json()},
             std::tuple{"POST", "/api/machines/register",
                 json{{"host_id", "h2"}, {"gpu_name", "L4"}, {"vram_gb", 24}, {"hourly_rate", 30}}}}) {
        const auto failed = call(method, target, body);
        EXPECT_EQ(failed.status, 503u) << target << ": " << failed.body;
        EXPECT_TRUE(failed.json().is_object() && failed.json()["error"].is_string()) << failed.body;
    }

    admin.exec(("ALTER ROLE " + role.name() + " LOGIN").c_str());
    const auto list = call("GET", "/api/machines");
    ASSERT_EQ(list.status, 200u) << list.body;
    ASSERT_EQ(list.json().size(), 1u) << "the refused registration wrote nothing";
    EXPECT_EQ(list.json()[0].at("id"), machine);
    server.reset(); // before its role goes
}

TEST_F(ServerHttp, RefusesToStartWithoutItsDatabaseInOneLine)
{
    const std::string program = SERVER_PROGRAM;
    for (const std::string db : {"postgresql://kestrova:s3cret@127.0.0.1:1/kestrova", "postgres://kestrova:s3cret@[oops/kestrova",
             "postgresql://kestrova:s3cret@127.0.0.1/kestrova?sslmode=nonsense"}) {
        SCOPED_TRACE(db);
        // Standard error alone, captured through a shell.
        const auto run = platform::runChild("/bin/sh", {"-c", "\"$0\" --db \"$1\" 2>&1 >/dev/null", program, db});
        EXPECT_NE(run.exitStatus, 0);
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        EXPECT_EQ(run.output.find("s3cret"), std::string::npos) << "the password is not shown";
    }
}

TEST_F(ServerHttp, RefusesMalformedDeploymentSettingsInOneLine)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--public-name", "https://market.example.com"},
        {"--public-name", "market.example.com", "--public-name", "bad name"},
        {"--trusted-proxy", "nginx.local"},
        {"--trusted-proxy", "127.0.0.1/8"},
        {"--payment-api-url", "api.example.com/v1"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        auto command = args;
        command.insert(command.begin(), {"-c", "\"$0\" \"$@\" 2>&1 >/dev/null", SERVER_PROGRAM});
        const auto run = platform::runChild("/bin/sh", command);
        EXPECT_NE(run.exitStatus, 0);
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
}

} // namespace
} // namespace kestrova::server
