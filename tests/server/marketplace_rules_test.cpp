// The marketplace rules on every store, with a clock the tests move.
#include "tests/server/rules_fixture.hpp"

#include "server/address_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>
#include <thread>

namespace kestrova::server {
namespace {

// Hosts here are never silent and workspaces have a day to get ready: the cases are about the
// rules that do not hang on those limits.
class MarketplaceRulesTest : public test::RulesFixture {
protected:
    MarketplaceRulesTest() : RulesFixture({.hostSilence = test::day, .ready = test::day}) { }

    // The host's machine at the rate, rented by "renter" with only the balance in the wallet.
    struct Rented {
        std::string machine;
        std::string rental;
        Millis started;
    };
    Rented rentedAt(Paise hourlyRate, Paise balance)
    {
        const auto machine = listMachine("host", hourlyRate);
        topUp("renter", balance);
        const Millis started = now;
        return {machine, rent("renter", machine), started};
    }
};

TEST_P(MarketplaceRulesTest, StartIsRefusedWithTheFirstRuleThatFailsAndChangesNothing)
{
    const auto machine = listMachine("host", 6000);
    const auto cheap = listMachine("host", 5000);
    const auto taken = listMachine("host", 6000);
    const auto unlisted = listMachine("host", 6000);
    ASSERT_TRUE(rules.unlistMachine(unlisted).ok());
    topUp("host", 5000);
    topUp("first", 5000);
    topUp("busy", 5000);
    topUp("almost", 99);
    rent("first", taken);
    const auto other = listMachine("elsewhere");
    rent("busy", other);

    struct Case {
        const char* name;
        std::string renter;
        std::string machine;
        ErrorKind kind;
        std::string text;
    };
    const Case cases[] = {
        {"unknown machine", "first", "nope", ErrorKind::notFound, "Machine not found"},
        {"unlisted machine", "first", unlisted, ErrorKind::notFound, "Machine not found"},
        {"own machine", "host", machine, ErrorKind::forbidden, "You cannot rent your own machine"},
        {"own machine, rented", "host", taken, ErrorKind::forbidden, "You cannot rent your own machine"},
        {"taken", "almost", taken, ErrorKind::conflict, "Machine is already rented"},
        {"taken, renter busy", "busy", taken, ErrorKind::conflict, "Machine is already rented"},
        {"renter busy", "busy", machine, ErrorKind::conflict, "You already have an active rental"},
        {"99 paise, a minute costs 100", "almost", machine, ErrorKind::paymentRequired,
            "Insufficient balance: at least \u20b91.00 is needed to start"},
        {"nothing, a minute costs 83", "poor", cheap, ErrorKind::paymentRequired,
            "Insufficient balance: at least \u20b90.83 is needed to start"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(test::refused(rules.startRental(c.renter, c.machine), c.kind, c.text)) << c.name;

    EXPECT_EQ(status(machine), "available");
    EXPECT_EQ(status(cheap), "available");
    EXPECT_FALSE(rents("host"));
    EXPECT_FALSE(rents("almost"));
    EXPECT_FALSE(rents("poor"));
    EXPECT_EQ(rules.activeRental("busy").value()->machineID, other);
    EXPECT_EQ(balance("almost"), 99);
    EXPECT_EQ(balance("poor"), 0);

    EXPECT_FALSE(rules.startRental("first", machine).ok()) << "one running rental per renter";
    topUp("almost", 1);
    EXPECT_TRUE(rules.startRental("almost", machine).ok()) << "a balance of exactly one minute is enough";
}

TEST_P(MarketplaceRulesTest, EachRentalGetsANameOfItsOwnUnderTheGateway)
{
    const auto machine = listMachine("host");
    topUp("renter", 100'000);
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const auto rental = start("renter", machine);
        const auto name = store->read("test", [&](StoreTransaction& data) -> Result<std::string> {
            return data.rentalAddressID(rental);
        });
        ASSERT_TRUE(name.ok());
        EXPECT_TRUE(isAddressID(name.value())) << name.value();
        EXPECT_TRUE(names.insert(name.value()).second) << "a name is never given again";
        const auto named = store->read("test", [&](StoreTransaction& data) -> Result<std::optional<Rental>> {
            return data.rentalAtAddressID(name.value());
        });
        ASSERT_TRUE(named.ok() && named.value());
        EXPECT_EQ(named.value()->id, rental);
        ASSERT_TRUE(rules.stopRental("renter", rental, machine).ok());
    }
}

// Below ₹0.60 an hour some billed minutes would cost no paise at all, and a wallet with nothing in
// it could rent for ever.
TEST_P(MarketplaceRulesTest, NoMachineIsListedOrRentedAtARateWhereAMinuteCostsNothing)
{
    const std::string floorText = "The hourly rate must be at least \u20b90.60, so that every minute costs a paisa";
    for (const Paise rate : {0, 1, 29, 59})
        EXPECT_TRUE(test::refused(rules.registerMachine({"host", "L4", 24, rate}), ErrorKind::badRequest, floorText)) << rate;
    EXPECT_TRUE(rules.offeredMachines().value().empty());

    const auto machine = listMachine("host", 60);
    EXPECT_TRUE(test::refused(rules.startRental("renter", machine), ErrorKind::paymentRequired,
        "Insufficient balance: at least \u20b90.01 is needed to start"))
        << "an empty wallet starts nothing";
    topUp("renter", 3);
    const auto rental = rent("renter", machine);
    now += 150'000;
    const auto bill = rules.stopRental("renter", rental, machine);
    ASSERT_TRUE(bill.ok());
    EXPECT_EQ(bill.value().minutes, 3);
    EXPECT_EQ(bill.value().cost, 3);

    // A machine listed below the floor before there was one is not rented.
    auto old = store->write("old listing", [&](StoreTransaction& data) -> Result<> {
        data.addMachine({.id = "m-old", .hostID = "old-host", .gpuName = "T4", .hourlyRate = 25, .lastHeardAt = now});
        return {};
    });
    ASSERT_TRUE(old.ok());
    topUp("renter", 100);
    EXPECT_TRUE(test::refused(rules.startRental("renter", "m-old"), ErrorKind::conflict,
        "This machine's hourly rate is below \u20b90.60, the least billed"));
}

TEST_P(MarketplaceRulesTest, StopBillsStartedMinutesAtTheRateOfTheStartOnce)
{
    const auto [machine, rental, started] = rentedAt(5000, 10'000);
    EXPECT_EQ(status(machine), "rented");

    now += 61'000;
    auto bill = rules.stopRental("renter", rental, machine);
    ASSERT_TRUE(bill.ok()) << bill.error().message;
    EXPECT_EQ(bill.value().minutes, 2);
    EXPECT_EQ(bill.value().cost, 167);
    EXPECT_EQ(balance("renter"), 10'000 - 167);
    EXPECT_EQ(balance("host"), 167);
    EXPECT_EQ(status(machine), "available");
    EXPECT_FALSE(rents("renter"));

    now += 3'600'000;
    EXPECT_TRUE(test::refused(rules.stopRental("renter", rental, machine), ErrorKind::conflict, "Rental already stopped"));
    EXPECT_EQ(balance("renter"), 10'000 - 167);
    EXPECT_EQ(balance("host"), 167);

    // The machine is free for the next renter, who is billed from their own start.
    topUp("next", 100);
    const auto second = rent("next", machine);
    now += 1;
    EXPECT_EQ(rules.stopRental("next", second, machine).value().cost, 83);
}

TEST_P(MarketplaceRulesTest, ARentalEndsAtTheLastMinuteTheWalletPaysFor)
{
    struct Case {
        const char* name;
        Paise hourlyRate; // per hour
        Paise balance;
        std::int64_t minutes; // the rental ends this many minutes after its start
        Paise cost;
    };
    const Case cases[] = {
        {"exactly ten minutes", 6000, 1000, 10, 1000},
        {"one paisa short of ten", 6000, 999, 9, 900},
        {"costs that round", 5000, 250, 3, 250}, // 83.33 paise a minute: 3 minutes round to 250
        {"only the first minute", 6000, 100, 1, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = std::string("host ") + c.name, renter = std::string("renter ") + c.name;
        const auto machine = listMachine(host, c.hourlyRate);
        topUp(renter, c.balance);
        const Millis started = now;
        const auto rental = rent(renter, machine);

        now = started + c.minutes * 60'000 - 1;
        EXPECT_EQ(status(machine), "rented") << "a minute the wallet pays for runs to its end";
        now = started + c.minutes * 60'000 + 5 * 60'000;
        EXPECT_EQ(status(machine), "available");
        EXPECT_FALSE(rents(renter));
        EXPECT_EQ(balance(renter), c.balance - c.cost);
        EXPECT_EQ(balance(host), c.cost) << "the host earns what the renter paid";
        EXPECT_TRUE(
            test::refused(rules.stopRental(renter, rental, machine), ErrorKind::conflict, "Rental already stopped"));
        EXPECT_EQ(balance(renter), c.balance - c.cost) << "a later stop bills nothing";
        now = started + 3'600'000;
    }
}

TEST_P(MarketplaceRulesTest, ADryWalletEndsTheRentalBeforeALaterTopUpCounts)
{
    const auto [machine, rental, started] = rentedAt(6000, 1000);

    // Nobody asks until long after the wallet ran dry; the top-up then arrives too late to extend.
    now = started + 25 * 60'000;
    topUp("renter", 1000);
    EXPECT_FALSE(rents("renter"));
    EXPECT_EQ(balance("renter"), 1000);
    EXPECT_EQ(balance("host"), 1000);
}

TEST_P(MarketplaceRulesTest, ATopUpDuringTheRentalMovesItsEndLater)
{
    const auto [machine, rental, started] = rentedAt(6000, 1000);

    now = started + 5 * 60'000;
    topUp("renter", 500);
    now = started + 14 * 60'000;
    EXPECT_EQ(status(machine), "rented");
    now = started + 15 * 60'000;
    EXPECT_EQ(status(machine), "available");
    EXPECT_EQ(balance("renter"), 0);
    EXPECT_EQ(balance("host"), 1500);
}

TEST_P(MarketplaceRulesTest, AStopRacingTheAutomaticEndBillsOnce)
{
    const auto [machine, rental, started] = rentedAt(6000, 1000);
    now = started + 10 * 60'000; // the boundary the wallet ends at

    std::latch go(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            if (i % 2)
                (void)rules.stopRental("renter", rental, machine);
            else
                (void)rules.machineStatus(machine);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(balance("renter"), 0);
    EXPECT_EQ(balance("host"), 1000);
    EXPECT_FALSE(rents("renter"));
}

TEST_P(MarketplaceRulesTest, OnlyTheRenterStopsARentalOnItsOwnMachine)
{
    const auto machine = listMachine("host");
    const auto otherMachine = listMachine("host");
    topUp("renter", 5000);
    const auto rental = rent("renter", machine);

    EXPECT_TRUE(test::refused(rules.stopRental("stranger", rental, machine), ErrorKind::notFound, "Rental not found"));
    EXPECT_TRUE(test::refused(rules.stopRental("stranger", rental, otherMachine), ErrorKind::notFound, "Rental not found"))
        << "a stranger learns nothing about the machine";
    EXPECT_TRUE(test::refused(rules.stopRental("renter", "nope", machine), ErrorKind::notFound, "Rental not found"));
    EXPECT_TRUE(test::refused(rules.stopRental("renter", rental, otherMachine), ErrorKind::badRequest,
        "The rental is not on that machine"));
    EXPECT_EQ(status(machine), "rented");
    EXPECT_EQ(balance("renter"), 5000);
    EXPECT_EQ(balance("host"), 0);
}

TEST_P(MarketplaceRulesTest, UnlistingARentedMachineEndsAndBillsItsRentalThen)
{
    const auto [machine, rental, started] = rentedAt(12000, 5000);
    now += 5 * 60'000;

    ASSERT_TRUE(rules.unlistMachine(machine).ok());
    EXPECT_EQ(balance("renter"), 4000);
    EXPECT_EQ(balance("host"), 1000);
    EXPECT_FALSE(rents("renter"));

    now += 60'000;
    EXPECT_TRUE(test::refused(rules.stopRental("renter", rental, machine), ErrorKind::conflict, "Rental already stopped"));
    EXPECT_TRUE(test::refused(rules.machineStatus(machine), ErrorKind::notFound, "Machine not found"));
    EXPECT_TRUE(
        test::refused(rules.setConnectionURL(machine, "https://a.example"), ErrorKind::notFound, "Machine not found"));
    EXPECT_TRUE(test::refused(rules.unlistMachine(machine), ErrorKind::notFound, "Machine not found"));
    EXPECT_TRUE(test::refused(rules.startRental("renter", machine), ErrorKind::notFound, "Machine not found"));
    EXPECT_EQ(balance("renter"), 4000);

    const auto idle = listMachine("host");
    ASSERT_TRUE(rules.unlistMachine(idle).ok());
    EXPECT_EQ(balance("host"), 1000) << "unlisting a free machine bills nobody";
}

TEST_P(MarketplaceRulesTest, TheActiveRentalCarriesTheLatestAddressReportedDuringIt)
{
    const auto machine = rules.registerMachine({"host", "A100", 80, 9950}).value().id;
    topUp("renter", 5000);
    EXPECT_FALSE(rules.activeRental("renter").value());
    const Millis started = now;
    const auto rental = start("renter", machine);

    auto active = rules.activeRental("renter").value();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->rentalID, rental);
    EXPECT_EQ(active->machineID, machine);
    EXPECT_EQ(active->gpuName, "A100");
    EXPECT_EQ(active->hourlyRate, 9950);
    EXPECT_EQ(active->connectionURL, "");
    EXPECT_EQ(active->startedAt, started);
    EXPECT_FALSE(active->readyAt);

    now += 7'000;
    ASSERT_TRUE(rules.setConnectionURL(machine, "https://one.example").ok());
    now += 7'000;
    ASSERT_TRUE(rules.setConnectionURL(machine, "https://two.example/?token=t").ok());
    active = rules.activeRental("renter").value();
    EXPECT_EQ(active->connectionURL, "https://two.example/?token=t");
    EXPECT_EQ(active->readyAt, started + 7'000) << "ready at the first address, not the latest";
    EXPECT_FALSE(rents("host"));
}

// Renter A's address carries A's notebook token: once A's rental ends nobody may be sent there.
TEST_P(MarketplaceRulesTest, TheNextRenterNeverSeesThePreviousAddress)
{
    const auto machine = listMachine("host", 6000);
    topUp("a", 5000);
    topUp("b", 5000);
    EXPECT_TRUE(test::refused(rules.setConnectionURL(machine, "https://early.example/?token=x"), ErrorKind::conflict,
        "The machine has no running rental"));

    const auto first = start("a", machine);
    ASSERT_TRUE(rules.setConnectionURL(machine, "https://w.example/?token=A").ok());
    ASSERT_TRUE(rules.stopRental("a", first, machine).ok());
    EXPECT_TRUE(test::refused(rules.setConnectionURL(machine, "https://late.example/?token=A"), ErrorKind::conflict,
        "The machine has no running rental"));

    start("b", machine);
    EXPECT_EQ(rules.activeRental("b").value()->connectionURL, "") << "B was handed A's address";
    ASSERT_TRUE(rules.setConnectionURL(machine, "https://w.example/?token=B").ok());
    EXPECT_EQ(rules.activeRental("b").value()->connectionURL, "https://w.example/?token=B");
}

TEST_P(MarketplaceRulesTest, OnlyTheRegistrationsOwnTokenAuthenticatesItsMachine)
{
    const auto mine = rules.registerMachine({"host", "A100", 80, 6000}).value();
    const auto other = rules.registerMachine({"host", "A100", 80, 6000}).value();
    EXPECT_GE(mine.token.size(), 22u) << "fewer than 128 random bits";
    EXPECT_NE(mine.token, other.token);
    EXPECT_TRUE(rules.authenticateMachine(mine.id, mine.token).ok());

    const std::string unauthorized = "This request needs the machine's own token";
    for (const std::string& token : {std::string(), other.token, mine.token + "x", mine.token.substr(1)})
        EXPECT_TRUE(test::refused(rules.authenticateMachine(mine.id, token), ErrorKind::unauthorized, unauthorized))
            << token;
    EXPECT_TRUE(test::refused(rules.authenticateMachine("unknown", mine.token), ErrorKind::unauthorized, unauthorized));

    ASSERT_TRUE(rules.unlistMachine(mine.id).ok());
    EXPECT_TRUE(rules.authenticateMachine(mine.id, mine.token).ok()) << "its agent learns it was unlisted";
}

TEST_P(MarketplaceRulesTest, OfferedMachinesAreTheListedFreeOnesInRegistrationOrder)
{
    const auto first = listMachine("h1");
    const auto rented = listMachine("h2");
    const auto unlisted = listMachine("h3");
    const auto last = rules.registerMachine({"h4", "L4", 24, 75}).value().id;
    ASSERT_TRUE(rules.unlistMachine(unlisted).ok());
    topUp("renter", 5000);
    const auto rental = rent("renter", rented);

    auto ids = [&] {
        std::vector<std::string> ids;
        const auto offered = rules.offeredMachines();
        for (const auto& offer : offered.value())
            ids.push_back(offer.machine.id);
        return ids;
    };
    EXPECT_EQ(ids(), (std::vector{first, last}));
    const auto offered = rules.offeredMachines().value();
    EXPECT_EQ(offered.back().machine.gpuName, "L4");
    EXPECT_EQ(offered.back().machine.vramGb, 24);
    EXPECT_EQ(offered.back().machine.hourlyRate, 75);

    ASSERT_TRUE(rules.stopRental("renter", rental, rented).ok());
    EXPECT_EQ(ids(), (std::vector{first, rented, last}));
}

TEST_P(MarketplaceRulesTest, APaymentCreditsOnceAndAnOrderIsPaidOnce)
{
    const auto order = rules.recordOrder({"order_1", "payer", 50'000}).value();
    EXPECT_EQ(rules.order("order_1").value().amount, 50'000);
    const auto another = rules.recordOrder({"order_2", "payer", 10'000}).value();

    EXPECT_EQ(rules.creditPayment({"pay_1", order.id, "payer", 50'000}).value(), true);
    EXPECT_EQ(balance("payer"), 50'000);
    // The same payment again (the page's verify after the webhook): done before, not again.
    EXPECT_EQ(rules.creditPayment({"pay_1", order.id, "payer", 50'000}).value(), false);

    const Payment replays[] = {
        {"pay_2", order.id, "payer", 50'000},
        {"pay_1", another.id, "payer", 10'000},
    };
    for (const auto& replay : replays) {
        EXPECT_TRUE(test::refused(rules.creditPayment(replay), ErrorKind::conflict, "Payment already processed"))
            << replay.paymentID << " for " << replay.orderID;
    }
    EXPECT_EQ(balance("payer"), 50'000);
    ASSERT_TRUE(rules.creditPayment({"pay_3", another.id, "payer", 10'000}).ok());
    EXPECT_EQ(balance("payer"), 60'000);
}

TEST_P(MarketplaceRulesTest, AnotherUsersOrderReadsAsUnknown)
{
    const auto order = rules.recordOrder({"order_1", "payer", 7'500}).value();
    EXPECT_EQ(rules.orderOf("payer", order.id).value().amount, 7'500);
    EXPECT_EQ(rules.order(order.id).value().userID, "payer");
    EXPECT_TRUE(test::refused(rules.orderOf("thief", order.id), ErrorKind::notFound, "Unknown order"));
    EXPECT_TRUE(test::refused(rules.orderOf("payer", "order_none"), ErrorKind::notFound, "Unknown order"));
    EXPECT_TRUE(test::refused(rules.order("order_none"), ErrorKind::notFound, "Unknown order"));
}

TEST_P(MarketplaceRulesTest, OfRacingStartsOnOneMachineExactlyOneWins)
{
    constexpr int renters = 8;
    auto renter = [](int i) { return "renter" + std::to_string(i); };
    for (int i = 0; i < renters; ++i)
        topUp(renter(i), 100'000);
    // Several rounds, since one race may happen to come out right by luck.
    for (int round = 0; round < 30; ++round) {
        const auto machine = listMachine("host");
        std::vector<std::optional<Result<std::string>>> results(renters);
        test::race(renters, [&](int i) { results[i].emplace(rules.startRental(renter(i), machine)); });

        std::vector<int> winners;
        for (int i = 0; i < renters; ++i) {
            if (results[i]->ok())
                winners.push_back(i);
            else
                EXPECT_TRUE(test::refused(*results[i], ErrorKind::conflict, "Machine is already rented"));
        }
        ASSERT_EQ(winners.size(), 1u) << "round " << round;
        const int winner = winners.front();
        ASSERT_TRUE(rules.stopRental(renter(winner), results[winner]->value(), machine).ok());
    }
}

TEST_P(MarketplaceRulesTest, OfRacingStopsOneBills)
{
    const auto [machine, rental, started] = rentedAt(60000, 5000);
    now += 60'000;
    constexpr int stops = 6;
    std::vector<std::optional<Result<Bill>>> results(stops);
    test::race(stops, [&](int i) { results[i].emplace(rules.stopRental("renter", rental, machine)); });
    EXPECT_EQ(std::count_if(results.begin(), results.end(), [](const auto& result) { return result->ok(); }), 1);
    EXPECT_EQ(balance("renter"), 4000);
    EXPECT_EQ(balance("host"), 1000);
}

INSTANTIATE_TEST_SUITE_P(Stores, MarketplaceRulesTest, ::testing::ValuesIn(test::storeFactories()), test::storeName);

} // namespace
} // namespace kestrova::server
