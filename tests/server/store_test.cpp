// What every store promises the rules: transactions that commit whole or not at all, storage
// errors as values, and at most one running rental per machine and per renter.
#include "server/store.hpp"
#include "tests/server/store_factories.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

namespace kestrova::server {
namespace {

// Every listed, free, unpaused machine, however long ago its host was heard from.
const MachineQuery everyHeard{.heardAfter = INT64_MIN};

class StoreTest : public ::testing::TestWithParam<test::StoreFactory> {
protected:
    std::shared_ptr<Store> store = GetParam().make();

    // What `query(StoreTransaction&)` reads in a transaction of its own.
    template<class Query> auto read(Query query)
    {
        using Value = std::invoke_result_t<Query&, StoreTransaction&>;
        auto result = store->read("test", [&](StoreTransaction& data) -> Result<Value> { return query(data); });
        if (!result.ok()) {
            ADD_FAILURE() << result.error().message;
            return Value{};
        }
        return result.value();
    }

    Paise balance(const std::string& user)
    {
        return read([&](StoreTransaction& data) { return data.balance(user); });
    }

    // Runs `work` in a write transaction that succeeds.
    template<class Work> void write(Work work)
    {
        auto done = store->write("test", [&](StoreTransaction& data) -> Result<> {
            work(data);
            return {};
        });
        ASSERT_TRUE(done.ok()) << done.error().message;
    }
};

TEST_P(StoreTest, AFailedTransactionLeavesNoTrace)
{
    write([](StoreTransaction& data) { data.credit("user", 500); });
    auto refused = store->write("test", [](StoreTransaction& data) -> Result<> {
        data.credit("user", 700);
        data.credit("other", 100);
        return Error{ErrorKind::conflict, "changed my mind"};
    });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::conflict);
    EXPECT_EQ(refused.error().message, "changed my mind");
    EXPECT_EQ(balance("user"), 500);
    EXPECT_EQ(balance("other"), 0);
}

// A glance runs outside any transaction: whatever it returns, the connection it had serves the
// next transaction as a fresh one (a glance that began one, or committed none, fails here).
TEST_P(StoreTest, AGlanceReadsWhatIsCommittedAndLeavesNothingOpen)
{
    for (int round = 1; round <= 12; ++round) {
        write([](StoreTransaction& data) { data.credit("user", 100); });
        auto seen = store->glance("test", [](StoreTransaction& data) -> Result<Paise> { return data.balance("user"); });
        ASSERT_TRUE(seen.ok()) << seen.error().message;
        EXPECT_EQ(seen.value(), 100 * round);
        auto refused = store->glance("test", [](StoreTransaction&) -> Result<> {
            return Error{ErrorKind::notFound, "nothing here"};
        });
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message, "nothing here");
    }
    EXPECT_EQ(balance("user"), 1200);
}

TEST_P(StoreTest, RentalsAndMachinesReadBackAsWritten)
{
    write([](StoreTransaction& data) {
        data.addMachine({"m1", "host", "A100", 80, 9950});
        data.addMachine({"m2", "host", "L4", 24, 1000});
        data.addRental({"r1", "renter", "m1", 9950, 1000});
        data.setRentalAddress("r1", "https://w.example/?token=1");
        data.setRentalAddress("r1", "https://w.example/?token=2");
        data.setMachineTokenHash("m1", "hash-1");
        data.unlistMachine("m2");
    });
    const auto machine = read([](StoreTransaction& data) { return data.machine("m1"); });
    ASSERT_TRUE(machine);
    EXPECT_EQ(machine->hostID, "host");
    EXPECT_EQ(machine->hourlyRate, 9950);
    EXPECT_TRUE(machine->listed);
    EXPECT_TRUE(machine->rented);
    EXPECT_EQ(read([](StoreTransaction& data) { return data.rentalAddress("r1"); }), "https://w.example/?token=2");
    EXPECT_EQ(read([](StoreTransaction& data) { return data.machineTokenHash("m1"); }), "hash-1");
    EXPECT_FALSE(read([](StoreTransaction& data) { return data.machineTokenHash("m2"); }));
    const auto unlisted = read([](StoreTransaction& data) { return data.machine("m2"); });
    ASSERT_TRUE(unlisted);
    EXPECT_FALSE(unlisted->listed);
    EXPECT_FALSE(unlisted->rented);
    EXPECT_FALSE(read([](StoreTransaction& data) { return data.machine("m3"); }));
    EXPECT_TRUE(read([](StoreTransaction& data) { return data.offeredMachines(everyHeard); }).empty());
    const auto running = read([](StoreTransaction& data) { return data.runningRentalOf("renter"); });
    ASSERT_TRUE(running);
    EXPECT_EQ(running->id, "r1");
    EXPECT_EQ(running->machineID, "m1");
    EXPECT_EQ(running->startedAt, 1000);
    EXPECT_FALSE(running->ended);

    write([](StoreTransaction& data) { data.endRental("r1", 61'000, {2, 333}, EndReason::stopped); });
    const auto free = read([](StoreTransaction& data) { return data.offeredMachines(everyHeard); });
    ASSERT_EQ(free.size(), 1u);
    EXPECT_EQ(free[0].id, "m1");
    EXPECT_EQ(free[0].gpuName, "A100");
    EXPECT_EQ(free[0].vramGb, 80);
    EXPECT_EQ(free[0].hourlyRate, 9950);
    EXPECT_FALSE(read([](StoreTransaction& data) { return data.machine("m1"); })->rented);
    EXPECT_FALSE(read([](StoreTransaction& data) { return data.runningRentalOn("m1"); }));
    EXPECT_FALSE(read([](StoreTransaction& data) { return data.runningRentalOf("renter"); }));
    const auto ended = read([](StoreTransaction& data) { return data.rental("r1"); });
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->ended);
    EXPECT_EQ(read([](StoreTransaction& data) { return data.rentalAddress("r1"); }), "https://w.example/?token=2");

    write([](StoreTransaction& data) { data.setMachinePaused("m1", true); });
    EXPECT_TRUE(read([](StoreTransaction& data) { return data.machine("m1"); })->paused);
    EXPECT_TRUE(read([](StoreTransaction& data) { return data.offeredMachines(everyHeard); }).empty())
        << "a paused machine is not offered";
    write([](StoreTransaction& data) { data.setMachinePaused("m1", false); });
    EXPECT_FALSE(read([](StoreTransaction& data) { return data.machine("m1"); })->paused);
    EXPECT_EQ(read([](StoreTransaction& data) { return data.offeredMachines(everyHeard); }).size(), 1u);

    write([](StoreTransaction& data) { data.addRental({"r2", "next", "m1", 9950, 70'000}); });
    EXPECT_EQ(read([](StoreTransaction& data) { return data.rentalAddress("r2"); }), "")
        << "a new rental starts without an address";
}

TEST_P(StoreTest, AddressIDsNameOneRentalEach)
{
    write([](StoreTransaction& data) {
        data.addMachine({"m1", "host", "A100", 80, 9950});
        data.addRental({"r1", "renter", "m1", 9950, 1000});
        data.setRentalAddressID("r1", "name1");
    });
    const auto named = read([](StoreTransaction& data) { return data.rentalAtAddressID("name1"); });
    ASSERT_TRUE(named);
    EXPECT_EQ(named->id, "r1");
    EXPECT_EQ(named->machineID, "m1");
    EXPECT_FALSE(named->ended);
    EXPECT_FALSE(read([](StoreTransaction& data) { return data.rentalAtAddressID("name2"); }));
    EXPECT_EQ(read([](StoreTransaction& data) { return data.rentalAddressID("r1"); }), "name1");
    EXPECT_EQ(read([](StoreTransaction& data) { return data.rentalAddressID("r9"); }), "");

    write([](StoreTransaction& data) { data.endRental("r1", 61'000, {1, 166}, EndReason::stopped); });
    const auto ended = read([](StoreTransaction& data) { return data.rentalAtAddressID("name1"); });
    ASSERT_TRUE(ended) << "an ended rental keeps its name, so its address is told apart from an unknown one";
    EXPECT_TRUE(ended->ended);

    const auto reused = store->write("test", [](StoreTransaction& data) -> Result<> {
        data.addRental({"r2", "renter", "m1", 9950, 70'000});
        data.setRentalAddressID("r2", "name1");
        return {};
    });
    EXPECT_FALSE(reused.ok()) << "a name is never given twice";
    EXPECT_FALSE(read([](StoreTransaction& data) { return data.rental("r2"); }));
}

TEST_P(StoreTest, ContactsReadinessAndEndsReadBackAsWritten)
{
    write([](StoreTransaction& data) {
        data.addMachine({.id = "m1", .hostID = "host", .gpuName = "A100", .lastHeardAt = 500});
        data.addMachine({.id = "m2", .hostID = "host", .gpuName = "L4", .lastHeardAt = 600});
        data.addMachine({.id = "gone", .hostID = "other", .gpuName = "T4"});
        data.setLastHeardAt("m1", 9'000);
        data.addRental({"r1", "renter", "m1", 6000, 1'000});
        data.setRentalReady("r1", 4'000);
        data.setRentalReady("r1", 8'000);
        data.endRental("r1", 70'000, {2, 200}, EndReason::hostSilent);
        data.endRental("r1", 90'000, {5, 500}, EndReason::stopped);
        data.addRental({"r4", "renter", "gone", 1000, 3'000});
        data.endRental("r4", 4'000, {}, EndReason::notReady);
        data.addRental({"r2", "renter", "m2", 3000, 2'000});
        data.addRental({"r3", "other-renter", "m1", 6000, 80'000});
        data.unlistMachine("gone");
        data.addOrder({"order_1", "renter", 5'000}, 100);
        data.addPayment({"pay_1", "order_1", "renter", 5'000}, 200);
    });
    EXPECT_EQ(read([](StoreTransaction& data) { return data.machine("m1"); })->lastHeardAt, 9'000);
    EXPECT_EQ(read([](StoreTransaction& data) { return data.machine("m2"); })->lastHeardAt, 600);

    const auto ended = read([](StoreTransaction& data) { return data.rental("r1"); });
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->readyAt, 4'000) << "the first address makes it ready; later ones change nothing";
    EXPECT_TRUE(ended->ended);
    EXPECT_EQ(ended->endedAt, 70'000) << "an ended rental stays as it ended";
    EXPECT_EQ(ended->bill.minutes, 2);
    EXPECT_EQ(ended->bill.cost, 200);
    EXPECT_EQ(ended->endReason, EndReason::hostSilent);
    const auto running = read([](StoreTransaction& data) { return data.rental("r2"); });
    EXPECT_FALSE(running->readyAt);
    EXPECT_FALSE(running->ended);

    auto ids = [](const std::vector<Rental>& rentals) {
        std::vector<std::string> ids;
        for (const auto& rental : rentals)
            ids.push_back(rental.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(ids(read([](StoreTransaction& data) { return data.rentalsOn({"m1", "m2"}); })),
        (std::vector<std::string>{"r1", "r2", "r3"}));
    EXPECT_EQ(ids(read([](StoreTransaction& data) { return data.rentalsOn({"gone"}); })), std::vector<std::string>{"r4"});
    EXPECT_TRUE(read([](StoreTransaction& data) { return data.rentalsOn({}); }).empty());
    EXPECT_EQ(ids(read([](StoreTransaction& data) { return data.endedRentalsOf("renter"); })),
        (std::vector<std::string>{"r1", "r4"}));
    EXPECT_EQ(ids(read([](StoreTransaction& data) { return data.endedRentalsHostedBy("host"); })),
        std::vector<std::string>{"r1"});
    EXPECT_EQ(ids(read([](StoreTransaction& data) { return data.endedRentalsHostedBy("other"); })),
        std::vector<std::string>{"r4"}) << "an unlisted machine's rentals stay in its host's history";
    EXPECT_TRUE(read([](StoreTransaction& data) { return data.endedRentalsOf("other-renter"); }).empty());

    const auto topUps = read([](StoreTransaction& data) { return data.topUpsOf("renter"); });
    ASSERT_EQ(topUps.size(), 1u);
    EXPECT_EQ(topUps[0].amount, 5'000);
    EXPECT_EQ(topUps[0].at, 200);
    EXPECT_TRUE(read([](StoreTransaction& data) { return data.topUpsOf("host"); }).empty());

    write([](StoreTransaction& data) { data.endRental("r2", 5'000, {}, EndReason::stopped); });
    const auto free = read([](StoreTransaction& data) { return data.offeredMachines(everyHeard); });
    ASSERT_EQ(free.size(), 1u);
    EXPECT_EQ(free[0].id, "m2");
    EXPECT_EQ(free[0].lastHeardAt, 600);
}

// The machines are passed as one list parameter: ids with the list's own punctuation stay whole.
TEST_P(StoreTest, RentalsOnMachinesTakeAnyIDs)
{
    const std::vector<std::string> odd{"m\"1", "m\\2", "a,b", "{c}", "NULL", ""};
    write([&](StoreTransaction& data) {
        for (std::size_t i = 0; i < odd.size(); ++i) {
            data.addMachine({.id = odd[i], .hostID = "host", .gpuName = "L4"});
            data.addRental({"r" + std::to_string(i), "renter" + std::to_string(i), odd[i], 6000, 1'000});
        }
        data.addMachine({.id = "m", .hostID = "host", .gpuName = "L4"});
        data.addRental({"plain", "other", "m", 6000, 1'000});
    });
    for (std::size_t i = 0; i < odd.size(); ++i) {
        const auto rentals = read([&](StoreTransaction& data) { return data.rentalsOn({odd[i]}); });
        ASSERT_EQ(rentals.size(), 1u) << odd[i];
        EXPECT_EQ(rentals[0].id, "r" + std::to_string(i)) << odd[i];
    }
    EXPECT_EQ(read([&](StoreTransaction& data) { return data.rentalsOn(odd); }).size(), odd.size());
}

TEST_P(StoreTest, StopChoicesAndActivityReadBackAsWritten)
{
    write([](StoreTransaction& data) {
        data.addMachine({.id = "m1", .hostID = "host", .gpuName = "A100"});
        data.addMachine({.id = "m2", .hostID = "host", .gpuName = "L4"});
        Rental chosen{"r1", "renter", "m1", 6000, 1'000};
        chosen.maxMinutes = 43'200;
        chosen.idleMinutes = 30;
        data.addRental(chosen);
        data.addRental({"r2", "other", "m2", 6000, 1'000});
        data.setRentalActivity("r1", 50'000);
        data.setRentalActivity("r1", 20'000); // an older report moves nothing back
        data.endRental("r2", 9'000, {1, 100}, EndReason::maxTime);
    });
    const auto chosen = read([](StoreTransaction& data) { return data.rental("r1"); });
    EXPECT_EQ(chosen->maxMinutes, 43'200);
    EXPECT_EQ(chosen->idleMinutes, 30);
    EXPECT_EQ(chosen->lastActivityAt, 50'000);
    const auto plain = read([](StoreTransaction& data) { return data.rental("r2"); });
    EXPECT_FALSE(plain->maxMinutes);
    EXPECT_FALSE(plain->idleMinutes);
    EXPECT_FALSE(plain->lastActivityAt);
    EXPECT_EQ(plain->endReason, EndReason::maxTime);
    write([](StoreTransaction& data) { data.endRental("r1", 90'000, {2, 200}, EndReason::idle); });
    EXPECT_EQ(read([](StoreTransaction& data) { return data.rental("r1"); })->endReason, EndReason::idle);
}

// Whatever the code above does, the store itself refuses a second running rental.
TEST_P(StoreTest, ASecondRunningRentalIsAStorageErrorAndRollsBack)
{
    write([](StoreTransaction& data) {
        data.addMachine({"m1", "host", "A100", 80, 6000});
        data.addMachine({"m2", "host", "A100", 80, 6000});
        data.addRental({"r1", "renter", "m1", 6000, 0});
    });
    const Rental twins[] = {{"r2", "someone", "m1", 60, 0}, {"r3", "renter", "m2", 60, 0}};
    for (const auto& twin : twins) {
        auto result = store->write("test", [&](StoreTransaction& data) -> Result<> {
            data.credit("someone", 100);
            data.addRental(twin);
            return {};
        });
        ASSERT_FALSE(result.ok()) << twin.id;
        EXPECT_EQ(result.error().kind, ErrorKind::internal);
        EXPECT_EQ(result.error().message, "Storage error") << "the cause goes to the log, not to callers";
    }
    EXPECT_EQ(balance("someone"), 0);
    EXPECT_FALSE(read([](StoreTransaction& data) { return data.rental("r2"); }));
    EXPECT_FALSE(read([](StoreTransaction& data) { return data.rental("r3"); }));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::ValuesIn(test::storeFactories()), test::storeName);

} // namespace
} // namespace kestrova::server
