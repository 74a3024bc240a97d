// The rules with several server processes over one PostgreSQL database, each its own store and
// connections, racing: every rule holds without a lock over the whole marketplace, and money is
// conserved. Needs KESTROVA_TEST_POSTGRES.
#include "server/make_store.hpp"
#include "server/postgres_connection.hpp"
#include "tests/server/rules_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <map>
#include <random>

namespace kestrova::server {
namespace {

using test::minute;
using test::race;
using test::refused;

std::unique_ptr<Store> storeAt(const std::string& uri, std::size_t connections, Millis timeLimit = 5'000)
{
    Config config;
    config.dbPath = uri;
    config.dbTimeLimit = timeLimit;
    return makeStore(config, connections);
}

// `processes` stores over one fresh schema, with rules of their own and one clock.
class MarketplaceRaces : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        const auto uri = test::testPostgresURI();
        if (!uri)
            GTEST_SKIP() << "KESTROVA_TEST_POSTGRES is not set";
        schema = test::freshPostgresSchema(*uri);
        for (int i = 0; i < GetParam(); ++i) {
            stores.push_back(storeAt(schema->uri, 4));
            rules.push_back(std::make_unique<MarketplaceRules>(
                *stores.back(), [this] { return now.load(); }, RentalLimits{.hostSilence = 10 * minute}));
        }
    }

    MarketplaceRules& process(int i) { return *rules[static_cast<std::size_t>(i % GetParam())]; }

    void topUp(const std::string& user, Paise amount)
    {
        const auto order = process(0).recordOrder({"order_" + user + std::to_string(++orders), user, amount});
        ASSERT_TRUE(order.ok()) << order.error().message;
        ASSERT_TRUE(process(0).creditPayment({"pay_" + order.value().id, order.value().id, user, amount}).ok());
        toppedUp += amount;
    }

    std::string listMachine(const std::string& host, Paise rate = 6000)
    {
        return process(0).registerMachine({host, "RTX 4090", 24, rate}).value().id;
    }

    Paise balance(const std::string& user) { return process(0).balance(user).value(); }

    std::shared_ptr<test::FreshPostgresSchema> schema;
    std::vector<std::unique_ptr<Store>> stores;
    std::vector<std::unique_ptr<MarketplaceRules>> rules;
    std::atomic<Millis> now{1'800'000'000'000};
    int orders = 0;
    Paise toppedUp = 0;
};

TEST_P(MarketplaceRaces, OfStartsRacingAcrossProcessesExactlyOneWins)
{
    const int runners = 2 * GetParam();
    const auto machine = listMachine("host");
    std::vector<std::string> machines;
    for (int i = 0; i < runners; ++i) {
        topUp("renter" + std::to_string(i), 10'000);
        machines.push_back(listMachine("host" + std::to_string(i)));
    }
    for (int round = 0; round < 5; ++round) {
        // Many renters, one machine.
        std::vector<Result<std::string>> started(runners, Error{ErrorKind::failed, "not run"});
        race(runners, [&](int i) { started[i] = process(i).startRental("renter" + std::to_string(i), machine); });
        int winner = -1;
        for (int i = 0; i < runners; ++i) {
            if (started[i].ok()) {
                EXPECT_EQ(winner, -1) << "two starts won";
                winner = i;
            } else {
                EXPECT_TRUE(refused(started[i], ErrorKind::conflict, "Machine is already rented"));
            }
        }
        ASSERT_NE(winner, -1);
        ASSERT_TRUE(process(round).stopRental("renter" + std::to_string(winner), started[winner].value(), machine).ok());

        // One renter, many machines.
        race(runners, [&](int i) { started[i] = process(i).startRental("renter0", machines[i]); });
        int taken = -1;
        for (int i = 0; i < runners; ++i) {
            if (started[i].ok()) {
                EXPECT_EQ(taken, -1) << "one renter got two rentals";
                taken = i;
            } else {
                EXPECT_TRUE(refused(started[i], ErrorKind::conflict, "You already have an active rental"));
            }
        }
        ASSERT_NE(taken, -1);
        ASSERT_TRUE(process(round + 1).stopRental("renter0", started[taken].value(), machines[taken]).ok());
    }
}

TEST_P(MarketplaceRaces, AStopRacingTheAutomaticEndInOtherProcessesBillsOnce)
{
    const auto machine = listMachine("host", 6000); // a rupee a minute
    for (int round = 0; round < 4; ++round) {
        const std::string renter = "renter" + std::to_string(round);
        topUp(renter, 500); // five minutes
        const auto rental = process(round).startRental(renter, machine);
        ASSERT_TRUE(rental.ok()) << rental.error().message;
        ASSERT_TRUE(process(round + 1).setConnectionURL(machine, "https://w.example/").ok());
        now += 5 * minute; // the wallet's boundary: the stop and the automatic end fall together
        std::atomic<int> stopped = 0;
        race(2 * GetParam(), [&](int i) {
            if (i % 2 == 0) {
                const auto bill = process(i).stopRental(renter, rental.value(), machine);
                if (bill.ok())
                    ++stopped;
                else
                    EXPECT_TRUE(refused(bill, ErrorKind::conflict, "Rental already stopped"));
            } else {
                EXPECT_TRUE(process(i).balance(renter).ok()); // settles the due end
            }
        });
        EXPECT_LE(stopped.load(), 1);
        EXPECT_EQ(balance(renter), 0) << "five minutes billed, once";
        const auto ledger = process(0).ledger(renter).value();
        ASSERT_EQ(ledger.size(), 2u) << "the top-up and one rental";
        EXPECT_EQ(ledger[0].amount, -500);
        ASSERT_TRUE(process(0).machineStatus(machine).ok()); // the host is heard from
    }
    EXPECT_EQ(balance("host"), toppedUp) << "every paisa the renters paid went to the host";
}

TEST_P(MarketplaceRaces, APaymentCheckedInSeveralProcessesCreditsOnce)
{
    const int runners = 2 * GetParam();
    for (int round = 0; round < 5; ++round) {
        const std::string order = "order_race" + std::to_string(round);
        ASSERT_TRUE(process(0).recordOrder({order, "payer", 1'000}).ok());
        std::atomic<int> credited = 0;
        // The same payment, and other payment ids for the same order.
        race(runners, [&](int i) {
            const std::string payment = i % 2 ? "pay_same" + std::to_string(round) : "pay_" + std::to_string(i) + order;
            const auto done = process(i).creditPayment({payment, order, "payer", 1'000});
            // The same payment checked again is done without a credit; another payment of the order refused.
            if (done.ok())
                credited += done.value() ? 1 : 0;
            else
                EXPECT_TRUE(refused(done, ErrorKind::conflict, "Payment already processed"));
        });
        EXPECT_EQ(credited.load(), 1);
        EXPECT_EQ(balance("payer"), 1'000 * (round + 1));
    }
}

// Renters start, get ready, stop and top up at random across the processes while hosts poll and
// the clock runs, so rentals also end by themselves; then the books hold.
TEST_P(MarketplaceRaces, MoneyIsConservedWhenEverythingRacesAtOnce)
{
    constexpr int hosts = 6, renters = 10;
    std::vector<std::string> machines;
    for (int h = 0; h < hosts; ++h)
        machines.push_back(listMachine("host" + std::to_string(h), 3'000 + 1'000 * h));
    for (int r = 0; r < renters; ++r)
        topUp("renter" + std::to_string(r), 300 + 50 * r);
    std::atomic<Paise> paidIn = toppedUp;
    std::atomic<int> orderCount = 0;
    race(2 * GetParam(), [&](int worker) {
        std::mt19937 random(static_cast<unsigned>(worker));
        auto& rules = process(worker);
        for (int step = 0; step < 60; ++step) {
            const std::string renter = "renter" + std::to_string(random() % renters);
            const std::string& machine = machines[random() % hosts];
            switch (random() % 6) {
            case 0:
                (void)rules.startRental(renter, machine);
                break;
            case 1:
                (void)rules.setConnectionURL(machine, "https://w.example/");
                break;
            case 2:
                if (const auto active = rules.activeRental(renter); active.ok() && active.value())
                    (void)rules.stopRental(renter, active.value()->rentalID, active.value()->machineID);
                break;
            case 3: {
                const std::string order = "order_mixed" + std::to_string(++orderCount);
                if (rules.recordOrder({order, renter, 200}).ok() && rules.creditPayment({"pay_" + order, order, renter, 200}).ok())
                    paidIn += 200;
                break;
            }
            case 4:
                (void)rules.machineStatus(machine);
                break;
            default:
                now += 20'000;
                break;
            }
        }
    });
    now += 400 * minute; // every rental still running has ended by itself by now
    Paise total = 0;
    for (int r = 0; r < renters; ++r) {
        const std::string renter = "renter" + std::to_string(r);
        const Paise held = balance(renter);
        EXPECT_GE(held, 0) << renter << ": a wallet never goes below zero";
        EXPECT_FALSE(process(r).activeRental(renter).value());
        Paise ledgerSum = 0;
        const auto ledger = process(r).ledger(renter);
        for (const auto& entry : ledger.value())
            ledgerSum += entry.amount;
        EXPECT_EQ(ledgerSum, held) << renter << ": the ledger adds up to the balance";
        total += held;
    }
    Paise earned = 0;
    for (int h = 0; h < hosts; ++h)
        earned += balance("host" + std::to_string(h));
    EXPECT_GT(earned, 0) << "rentals were billed";
    EXPECT_EQ(total + earned, paidIn.load()) << "no money made or lost";
}

INSTANTIATE_TEST_SUITE_P(Processes, MarketplaceRaces, ::testing::Values(2, 4),
    [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Processes"; });

class PostgresWaits : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto uri = test::testPostgresURI();
        if (!uri)
            GTEST_SKIP() << "KESTROVA_TEST_POSTGRES is not set";
        schema = test::freshPostgresSchema(*uri);
    }
    std::shared_ptr<test::FreshPostgresSchema> schema;
    Millis now = 1'800'000'000'000;
};

// A writer of another process holding rows for long keeps nobody else waiting: reads go on, and so
// do writes of other rows; only what needs the held rows waits, a bounded time, then gets 503.
TEST_F(PostgresWaits, AHeldWriterStopsOnlyThoseWhoNeedItsRows)
{
    const auto store = storeAt(schema->uri, 4, 2'000);
    MarketplaceRules rules(*store, [this] { return now; });
    const auto held = rules.registerMachine({"host-a", "A100", 80, 12'000}).value().id;
    const auto other = rules.registerMachine({"host-b", "L4", 24, 6'000}).value().id;
    ASSERT_TRUE(rules.recordOrder({"order_1", "renter", 50'000}).ok());
    ASSERT_TRUE(rules.creditPayment({"pay_1", "order_1", "renter", 50'000}).ok());
    ASSERT_TRUE(rules.recordOrder({"order_2", "second", 50'000}).ok());
    ASSERT_TRUE(rules.creditPayment({"pay_2", "order_2", "second", 50'000}).ok());

    PostgresConnection writer(schema->uri);
    writer.exec("BEGIN");
    writer.run("UPDATE machines SET last_heard_at = last_heard_at WHERE id = ?", {held});
    writer.run("UPDATE users SET balance = balance WHERE id = ?", {std::string("renter")});

    const auto list = rules.offeredMachines();
    ASSERT_TRUE(list.ok()) << list.error().message;
    EXPECT_EQ(list.value().size(), 2u);
    EXPECT_EQ(rules.balance("renter").value(), 50'000);
    EXPECT_TRUE(rules.ledger("renter").ok());
    const auto elsewhere = rules.startRental("second", other);
    EXPECT_TRUE(elsewhere.ok()) << "a start on another machine by another renter goes ahead";
    EXPECT_TRUE(refused(rules.startRental("renter", held), ErrorKind::unavailable,
        "The marketplace database is unavailable; try again shortly"))
        << "the held machine's start waits half the limit, then gives up";

    writer.exec("COMMIT");
    EXPECT_TRUE(rules.startRental("renter", held).ok()) << "and goes ahead once the rows are free";
}

// A database whose processes are stopped (not down: they never answer) costs each request at most
// the time limit and a second, answered 503; once it answers again, so does the marketplace.
TEST_F(PostgresWaits, AStoppedDatabaseProcessIsGivenUpOnInBoundedTime)
{
    const std::string name = "stopped_" + schema->name;
    const auto store = storeAt(schema->uri + "&application_name=" + name, 1, 1'000);
    MarketplaceRules rules(*store, [this] { return now; });
    ASSERT_TRUE(rules.balance("renter").ok());
    std::vector<int> backends;
    PostgresConnection(schema->uri).run("SELECT pid FROM pg_stat_activity WHERE application_name = ?", {name},
        [&](const SqlRow& row) { backends.push_back(static_cast<int>(row.integer(0))); });
    ASSERT_EQ(backends.size(), 1u);
    if (::kill(backends[0], SIGSTOP) != 0)
        GTEST_SKIP() << "this user may not stop the database's processes";

    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(refused(
        rules.balance("renter"), ErrorKind::unavailable, "The marketplace database is unavailable; try again shortly"));
    const auto waited = std::chrono::steady_clock::now() - before;
    ::kill(backends[0], SIGCONT);
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(4'000)) << "the limit and a second, not the database's whim";
    EXPECT_TRUE(rules.balance("renter").ok()) << "the next request connects afresh";
}

} // namespace
} // namespace kestrova::server
