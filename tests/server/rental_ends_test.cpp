// When billing starts, and the ends a rental comes to by itself (the wallet, the ready limit, a
// silent host, the renter's chosen time and idle time), on every store with the default limits:
// 30 s of silence, 300 s to get ready.
#include "tests/server/rules_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace kestrova::server {
namespace {

using test::minute;
using test::second;

constexpr Paise funds = 5000;
const std::string alreadyStopped = "Rental already stopped";

class RentalEndsTest : public test::RulesFixture {
protected:
    RentalEndsTest() : RulesFixture({}) { }

    // The user's latest rental or earning in their ledger.
    LedgerEntry lastRentalIn(const std::string& user)
    {
        const auto ledger = rules.ledger(user);
        for (const auto& entry : ledger.value()) {
            if (entry.kind != LedgerEntry::Kind::topUp)
                return entry;
        }
        ADD_FAILURE() << "no rental in the ledger of " << user;
        return {};
    }

    // A case's own host and renter: the renter, given `balance`, rents the host's machine at
    // `hourlyRate`; the workspace gets its address `readyAfter` the start (never when empty) while
    // the host polls.
    struct Rented {
        std::string host, renter, machine, rental;
        Millis started = 0;
    };
    Rented rentedFor(const std::string& name, Paise hourlyRate, Paise balance, std::optional<Millis> readyAfter,
        const StopChoices& stops = {})
    {
        Rented rented{"host " + name, "renter " + name};
        rented.machine = listMachine(rented.host, hourlyRate);
        topUp(rented.renter, balance);
        rented.started = now;
        auto rental = rules.startRental(rented.renter, rented.machine, stops);
        EXPECT_TRUE(rental.ok()) << rental.error().message;
        rented.rental = rental.ok() ? rental.value() : std::string();
        if (readyAfter) {
            pass(*readyAfter, {rented.machine});
            ready(rented.machine);
        }
        return rented;
    }

    bool listed(const std::string& machine)
    {
        const auto offered = rules.offeredMachines();
        for (const auto& offer : offered.value()) {
            if (offer.machine.id == machine)
                return true;
        }
        return false;
    }
};

TEST_P(RentalEndsTest, AStopBillsWholeMinutesFromTheReadyTime)
{
    struct Case {
        const char* name;
        std::optional<Millis> readyAfter; // from the start
        Millis stopAfter; // from the start
        std::int64_t minutes;
        Paise cost; // at 1 rupee a minute
    };
    const Case cases[] = {
        {"stopped before ready", std::nullopt, 50 * second, 0, 0},
        {"stopped as it became ready", 40 * second, 40 * second, 1, 100},
        {"one minute of use, 40 s after the start", 40 * second, 100 * second, 1, 100},
        {"a minute and a millisecond of use", 40 * second, 100 * second + 1, 2, 200},
        {"ready just within the ready limit", 299 * second, 299 * second + 3 * minute, 3, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [host, renter, machine, rental, started] = rentedFor(c.name, 6000, funds, c.readyAfter);
        pass(started + c.stopAfter - now, {machine});

        const auto bill = rules.stopRental(renter, rental, machine);
        ASSERT_TRUE(bill.ok()) << bill.error().message;
        EXPECT_EQ(bill.value().minutes, c.minutes);
        EXPECT_EQ(bill.value().cost, c.cost);
        EXPECT_EQ(balance(renter), funds - c.cost);
        EXPECT_EQ(balance(host), c.cost);
        const auto entry = lastRentalIn(renter);
        EXPECT_EQ(entry.endReason, EndReason::stopped);
        EXPECT_EQ(entry.minutes, c.minutes);
        EXPECT_EQ(entry.amount, -c.cost);
        EXPECT_TRUE(listed(machine)) << "the machine is offered again";
    }
}

TEST_P(RentalEndsTest, NoAddressWithinTheReadyLimitEndsTheRentalBilledNothing)
{
    const auto machine = listMachine("host");
    topUp("renter", funds);
    const Millis started = now;
    const auto rental = start("renter", machine);

    pass(300 * second - 1, {machine});
    EXPECT_EQ(status(machine), "rented");
    pass(1, {machine});
    EXPECT_EQ(status(machine), "available") << "the host's agent releases the workspace";
    EXPECT_FALSE(rents("renter"));
    EXPECT_TRUE(listed(machine));
    EXPECT_EQ(balance("renter"), funds);
    EXPECT_EQ(balance("host"), 0);
    for (const std::string user : {"renter", "host"}) {
        const auto entry = lastRentalIn(user);
        EXPECT_EQ(entry.endReason, EndReason::notReady) << user;
        EXPECT_EQ(entry.at, started + 300 * second) << user;
        EXPECT_EQ(entry.amount, 0) << user;
        EXPECT_EQ(entry.minutes, 0) << user;
    }

    EXPECT_TRUE(test::refused(rules.stopRental("renter", rental, machine), ErrorKind::conflict, alreadyStopped));
    EXPECT_TRUE(test::refused(rules.setConnectionURL(machine, "https://late.example/?token=t"), ErrorKind::conflict,
        "The machine has no running rental"));
    EXPECT_EQ(balance("renter"), funds);
    // The next renter gets the machine.
    topUp("next", funds);
    EXPECT_TRUE(rules.startRental("next", machine).ok());
}

TEST_P(RentalEndsTest, ASilentHostEndsItsRentalBilledUpToItsLastContact)
{
    struct Case {
        const char* name;
        std::optional<Millis> readyAfter; // from the start; the address is a contact too
        Millis lastContactAfter; // from the start
        std::int64_t minutes;
        Paise cost;
    };
    const Case cases[] = {
        {"silent before ready", std::nullopt, 20 * second, 0, 0},
        {"silent as it became ready", 10 * second, 10 * second, 1, 100},
        {"silent two minutes and 5 s after ready", 10 * second, 10 * second + 125 * second, 3, 300},
        {"silent two minutes after ready", 10 * second, 10 * second + 2 * minute, 2, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [host, renter, machine, rental, started] = rentedFor(c.name, 6000, funds, c.readyAfter);
        pass(started + c.lastContactAfter - now, {machine});
        const Millis lastContact = now;

        now = lastContact + 30 * second - 1;
        EXPECT_TRUE(rents(renter));
        now = lastContact + 30 * second;
        EXPECT_FALSE(rents(renter));
        EXPECT_FALSE(listed(machine)) << "an offline machine leaves the list";
        EXPECT_EQ(balance(renter), funds - c.cost);
        EXPECT_EQ(balance(host), c.cost);
        const auto entry = lastRentalIn(renter);
        EXPECT_EQ(entry.endReason, EndReason::hostSilent);
        EXPECT_EQ(entry.at, lastContact + 30 * second);
        EXPECT_EQ(entry.minutes, c.minutes);
        EXPECT_EQ(entry.amount, -c.cost);

        EXPECT_TRUE(test::refused(rules.stopRental(renter, rental, machine), ErrorKind::conflict, alreadyStopped));
        EXPECT_TRUE(test::refused(
            rules.startRental(renter, machine), ErrorKind::conflict, "This machine is offline."));
        EXPECT_EQ(balance(renter), funds - c.cost) << "nothing moves twice";
    }
}

// The list settles nothing itself; the settle ticker (or any other operation) ends what fell due.
TEST_P(RentalEndsTest, TheListShowsAMachineAgainOnceItsDueEndIsSettled)
{
    const auto machine = listMachine("host");
    topUp("renter", funds);
    start("renter", machine);
    pass(300 * second - 1, {machine});
    now += 1; // no address within the ready limit: the end is due now
    EXPECT_FALSE(listed(machine)) << "not yet settled";
    rules.settleNow();
    EXPECT_TRUE(listed(machine));
    EXPECT_FALSE(rents("renter"));
    EXPECT_EQ(lastRentalIn("renter").endReason, EndReason::notReady);
}

TEST_P(RentalEndsTest, AMachineHeardFromAgainIsListedAgain)
{
    topUp("renter", funds);
    const auto machine = listMachine("host"); // registering is a contact
    now += 30 * second - 1;
    EXPECT_TRUE(listed(machine));
    now += 1;
    EXPECT_FALSE(listed(machine));
    EXPECT_TRUE(test::refused(rules.startRental("renter", machine), ErrorKind::conflict, "This machine is offline."));
    EXPECT_FALSE(rents("renter"));

    now += 10 * minute;
    EXPECT_EQ(status(machine), "available");
    EXPECT_TRUE(listed(machine));
    const auto rental = start("renter", machine);
    ASSERT_FALSE(rental.empty());

    // An address reported with no rental running is refused, and still counts as a contact.
    ASSERT_TRUE(rules.stopRental("renter", rental, machine).ok());
    now += 25 * second;
    EXPECT_FALSE(rules.setConnectionURL(machine, "https://w.example/?token=t").ok());
    now += 25 * second;
    EXPECT_TRUE(listed(machine));
}

TEST_P(RentalEndsTest, ADryWalletCountsItsMinutesFromTheReadyTime)
{
    struct Case {
        const char* name;
        Millis readyAfter;
        Paise hourlyRate; // per hour
        Paise balance;
        std::int64_t minutes; // the rental ends this many minutes after it became ready
        Paise cost;
    };
    const Case cases[] = {
        {"ready at once", 0, 6000, 1000, 10, 1000},
        {"ready after two minutes", 2 * minute, 6000, 1000, 10, 1000},
        {"ready after 90 s, costs that round", 90 * second, 5000, 250, 3, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [host, renter, machine, rental, started] = rentedFor(c.name, c.hourlyRate, c.balance, c.readyAfter);
        const Millis readyAt = now;

        pass(c.minutes * minute - 1, {machine});
        EXPECT_TRUE(rents(renter)) << "a minute the wallet pays for runs to its end";
        pass(1, {machine});
        EXPECT_FALSE(rents(renter));
        EXPECT_EQ(balance(renter), c.balance - c.cost);
        EXPECT_EQ(balance(host), c.cost);
        const auto entry = lastRentalIn(renter);
        EXPECT_EQ(entry.endReason, EndReason::walletEmpty);
        EXPECT_EQ(entry.at, readyAt + c.minutes * minute);
        EXPECT_EQ(entry.minutes, c.minutes);
    }
}

// Each automatic end is settled once, whichever request reaches the rental first at its moment.
TEST_P(RentalEndsTest, AStopRacingAnAutomaticEndBillsOnce)
{
    struct Case {
        const char* name;
        std::optional<Millis> readyAfter;
        Millis contactsFor; // the host polls this long after the start, then falls silent
        Millis dueAfter; // from the start
        EndReason reason;
        Paise cost;
        StopChoices stops;
        std::optional<Millis> activityAfter; // the host reports the notebook used at this time, from the start
    };
    const Case cases[] = {
        // 1000 paise pay ten minutes at 1 rupee a minute.
        {"dry wallet", 30 * second, 11 * minute, 30 * second + 10 * minute, EndReason::walletEmpty, 1000},
        {"ready limit", std::nullopt, 6 * minute, 300 * second, EndReason::notReady, 0},
        {"silent host", 5 * second, 90 * second, 120 * second, EndReason::hostSilent, 200},
        {"time up", 30 * second, 11 * minute, 30 * second + 4 * minute, EndReason::maxTime, 400, {4, std::nullopt}},
        {"idle", 30 * second, 11 * minute, 90 * second + 5 * minute, EndReason::idle, 600, {std::nullopt, 5},
            90 * second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [host, renter, machine, rental, started] = rentedFor(c.name, 6000, 1000, c.readyAfter, c.stops);
        if (c.activityAfter) {
            pass(started + *c.activityAfter - now, {machine});
            EXPECT_TRUE(rules.reportActivity(machine, now).value());
        }
        pass(std::min(c.contactsFor, c.dueAfter - 1) - (now - started), {machine});
        now = started + c.dueAfter;

        std::atomic<int> stopsBilled = 0;
        test::race(8, [&](int i) {
            if (i % 2 == 0)
                stopsBilled += rules.stopRental(renter, rental, machine).ok();
            else if (i == 1)
                (void)rules.offeredMachines();
            else if (i == 3)
                (void)rules.ledger(host);
            else
                (void)rules.balance(renter);
        });
        EXPECT_EQ(stopsBilled, 0) << "the end was due: a stop at its moment finds it ended";
        EXPECT_EQ(balance(renter), 1000 - c.cost);
        EXPECT_EQ(balance(host), c.cost);
        const auto entries = rules.ledger(renter).value();
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                      [](const auto& entry) { return entry.kind == LedgerEntry::Kind::rental; }),
            1);
        EXPECT_EQ(lastRentalIn(renter).endReason, c.reason);
    }
}

// The renter's own choices at the start: a time after which the rental stops, and an idle time
// after which a notebook nobody uses stops it. Idle counts from the notebook's last activity as its
// host reports it every minute (a busy kernel or an open terminal reports the present).
TEST_P(RentalEndsTest, TheRentersChosenEndsComeByThemselves)
{
    // The notebook's last activity the host reports `sinceReady` after ready, as a time after ready;
    // nothing: the host reports nothing then.
    using Activity = std::function<std::optional<Millis>(Millis sinceReady)>;
    const Activity silent = [](Millis) { return std::nullopt; };
    const auto usedAt = [](Millis at) { return [at](Millis sinceReady) { return std::optional(std::min(at, sinceReady)); }; };
    const auto busyFor = [](Millis until) {
        return [until](Millis sinceReady) { return std::optional(std::min(until, sinceReady)); };
    };
    struct Case {
        const char* name;
        StopChoices stops;
        Millis readyAfter; // from the start
        Activity activity;
        std::optional<Millis> endsAfter; // from ready; nothing: it runs on
        EndReason reason;
        std::int64_t minutes;
    };
    const Case cases[] = {
        {"time up", {20, std::nullopt}, 0, silent, 20 * minute, EndReason::maxTime, 20},
        {"time up counts from ready", {20, std::nullopt}, 150 * second, silent, 20 * minute, EndReason::maxTime, 20},
        {"idle since the last use", {std::nullopt, 10}, 0, usedAt(3 * minute + 20 * second),
            13 * minute + 20 * second, EndReason::idle, 14},
        {"a busy kernel is used until it is idle", {std::nullopt, 10}, 0, busyFor(25 * minute), 35 * minute,
            EndReason::idle, 35},
        {"idle never counts before ready", {std::nullopt, 10}, 4 * minute, usedAt(-4 * minute), 10 * minute,
            EndReason::idle, 10},
        {"both set, idle first", {30, 10}, 0, usedAt(minute), 11 * minute, EndReason::idle, 11},
        {"both set, time first", {15, 10}, 0, busyFor(40 * minute), 15 * minute, EndReason::maxTime, 15},
        {"a host that reports nothing never idles", {std::nullopt, 5}, 0, silent, std::nullopt, EndReason::stopped, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [host, renter, machine, rental, started] = rentedFor(c.name, 6000, funds, std::nullopt, c.stops);
        pass(c.readyAfter, {machine});
        // Before ready the host may report already; the activity then is the start's.
        if (c.readyAfter > 0 && c.activity(-c.readyAfter)) {
            EXPECT_TRUE(rules.reportActivity(machine, started).value());
        }
        ready(machine);
        const Millis readyAt = now;
        const Millis runFor = c.endsAfter.value_or(40 * minute);
        for (Millis sinceReady = minute; sinceReady < runFor; sinceReady += minute) {
            pass(readyAt + sinceReady - now, {machine});
            if (const auto used = c.activity(sinceReady)) {
                EXPECT_TRUE(rules.reportActivity(machine, readyAt + *used).ok()) << sinceReady;
            }
        }
        pass(readyAt + runFor - 1 - now, {machine});
        EXPECT_TRUE(rents(renter)) << "still running a millisecond before its end";
        pass(1, {machine});
        if (!c.endsAfter) {
            EXPECT_TRUE(rents(renter));
            const auto bill = rules.stopRental(renter, rental, machine);
            ASSERT_TRUE(bill.ok()) << bill.error().message;
            EXPECT_EQ(bill.value().minutes, c.minutes);
            continue;
        }
        EXPECT_FALSE(rents(renter));
        EXPECT_EQ(status(machine), "available") << "the host's agent releases the workspace";
        EXPECT_EQ(balance(renter), funds - c.minutes * 100);
        EXPECT_EQ(balance(host), c.minutes * 100);
        for (const std::string& user : {renter, host}) {
            const auto entry = lastRentalIn(user);
            EXPECT_EQ(entry.endReason, c.reason) << user;
            EXPECT_EQ(entry.at, readyAt + *c.endsAfter) << user;
            EXPECT_EQ(entry.minutes, c.minutes) << user;
        }
        EXPECT_TRUE(test::refused(rules.stopRental(renter, rental, machine), ErrorKind::conflict, alreadyStopped));
        EXPECT_EQ(balance(renter), funds - c.minutes * 100) << "nothing moves twice";
    }
}

TEST_P(RentalEndsTest, ActivityReportsThatDoNotCount)
{
    const auto [host, renter, machine, rental, started] = rentedFor("reports", 6000, funds, 0, {std::nullopt, 10});
    const Millis readyAt = now;
    pass(2 * minute, {machine});
    ASSERT_TRUE(rules.reportActivity(machine, readyAt + minute).value());

    const struct {
        const char* name;
        std::optional<Millis> lastActivity;
    } ignored[] = {
        {"a time that did not parse", std::nullopt},
        {"an hour ahead of the marketplace's clock", now + 60 * minute},
        {"just beyond the clock's allowance", now + MarketplaceRules::clockSkewAllowance + 1},
    };
    for (const auto& c : ignored) {
        const auto report = rules.reportActivity(machine, c.lastActivity);
        ASSERT_TRUE(report.ok()) << c.name;
        EXPECT_FALSE(report.value()) << c.name;
    }
    // An older time than one already reported moves nothing back.
    EXPECT_TRUE(rules.reportActivity(machine, readyAt).value());
    pass(readyAt + 11 * minute - 1 - now, {machine});
    EXPECT_TRUE(rents(renter));
    pass(1, {machine});
    EXPECT_FALSE(rents(renter)) << "idle ten minutes after the last use that counted";
    EXPECT_EQ(lastRentalIn(renter).endReason, EndReason::idle);

    // A report after the end revives nothing; for no rental, or an unknown machine, it is refused.
    EXPECT_TRUE(test::refused(
        rules.reportActivity(machine, now), ErrorKind::conflict, "The machine has no running rental"));
    EXPECT_FALSE(rents(renter));
    EXPECT_TRUE(test::refused(rules.reportActivity("no-such-machine", now), ErrorKind::notFound, "Machine not found"));

    // A time a little ahead of the clock counts as now.
    const auto [host2, renter2, machine2, rental2, started2] = rentedFor("skew", 6000, funds, 0, {std::nullopt, 10});
    EXPECT_TRUE(rules.reportActivity(machine2, now + MarketplaceRules::clockSkewAllowance).value());
    const Millis reportedAt = now;
    pass(10 * minute - 1, {machine2});
    EXPECT_TRUE(rents(renter2));
    pass(1, {machine2});
    EXPECT_FALSE(rents(renter2));
    EXPECT_EQ(lastRentalIn(renter2).at, reportedAt + 10 * minute);
}

INSTANTIATE_TEST_SUITE_P(Stores, RentalEndsTest, ::testing::ValuesIn(test::storeFactories()), test::storeName);

} // namespace
} // namespace kestrova::server
