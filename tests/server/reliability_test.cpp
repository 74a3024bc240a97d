// The reliability figures of the machine list: the pure counting, then over a history the rules
// wrote on every store.
#include "server/reliability.hpp"
#include "tests/server/rules_fixture.hpp"

#include <gtest/gtest.h>

namespace kestrova::server {
namespace {

using test::minute;
using test::second;

// A rental started at 0; `readyAfter` 0 means it never became ready.
Rental rental(Millis readyAfter, std::optional<EndReason> end)
{
    Rental rental{"r", "renter", "m", 60, 0, end.has_value()};
    if (readyAfter)
        rental.readyAt = readyAfter;
    if (end)
        rental.endReason = *end;
    return rental;
}

TEST(Reliability, CountsWhatSaysSomethingAboutTheHost)
{
    using enum EndReason;
    struct Case {
        const char* name;
        std::vector<Rental> rentals;
        std::int64_t counted;
        std::int64_t served;
        std::optional<Millis> median;
    };
    const Case cases[] = {
        {"no rentals yet", {}, 0, 0, std::nullopt},
        {"stopped by the renter before ready", {rental(0, stopped)}, 0, 0, std::nullopt},
        {"stopped after ready", {rental(4000, stopped)}, 1, 1, 4000},
        {"ran until the wallet was empty", {rental(6000, walletEmpty)}, 1, 1, 6000},
        {"never ready", {rental(0, notReady)}, 1, 0, std::nullopt},
        {"host silent before ready", {rental(0, hostSilent)}, 1, 0, std::nullopt},
        {"host silent after ready", {rental(9000, hostSilent)}, 1, 0, 9000},
        {"unlisted during the rental", {rental(3000, unlisted)}, 1, 1, 3000},
        {"still running, ready", {rental(5000, std::nullopt)}, 0, 0, 5000},
        {"median of an odd count", {rental(9000, stopped), rental(1000, stopped), rental(5000, stopped)}, 3, 3, 5000},
        {"median of an even count: the middle two's mean",
            {rental(9000, stopped), rental(1000, stopped), rental(4000, hostSilent), rental(0, notReady),
                rental(7001, walletEmpty)},
            5, 3, 5500},
    };
    for (const auto& c : cases) {
        const Reliability reliability = reliabilityOf(c.rentals);
        EXPECT_EQ(reliability.rentals, c.counted) << c.name;
        EXPECT_EQ(reliability.served, c.served) << c.name;
        EXPECT_EQ(reliability.medianReadyTime, c.median) << c.name;
    }
}

class ListedReliability : public test::RulesFixture {
protected:
    ListedReliability() : RulesFixture({}) { }

    std::optional<Reliability> listedReliability(const std::string& machine)
    {
        const auto offered = rules.offeredMachines();
        for (const auto& offer : offered.value()) {
            if (offer.machine.id == machine)
                return offer.reliability;
        }
        return std::nullopt;
    }
};

TEST_P(ListedReliability, TheListCountsEachMachinesRentals)
{
    const auto machine = listMachine("host", 6000);
    const auto fresh = listMachine("host", 6000);
    const auto abandoned = listMachine("other host", 6000);
    topUp("renter", 100'000);
    topUp("thin", 100); // one minute
    auto stop = [&](const std::string& renter, const std::string& rental, const std::string& on) {
        ASSERT_TRUE(rules.stopRental(renter, rental, on).ok());
    };

    // Ready in 4 s, stopped by the renter after a minute: served.
    auto rental = start("renter", machine);
    pass(4 * second, {machine, fresh, abandoned});
    ready(machine);
    pass(minute, {machine, fresh, abandoned});
    stop("renter", rental, machine);
    // Stopped by the renter before ready: not counted.
    rental = start("renter", machine);
    pass(20 * second, {machine, fresh, abandoned});
    stop("renter", rental, machine);
    // Never ready: counted, not served.
    start("renter", machine);
    pass(300 * second, {machine, fresh, abandoned});
    EXPECT_EQ(status(machine), "available");
    // Ready in 10 s, then the host falls silent: counted, not served; heard again, listed again.
    start("renter", machine);
    pass(10 * second, {machine, fresh, abandoned});
    ready(machine);
    pass(40 * second, {machine, fresh, abandoned});
    pass(30 * second, {fresh, abandoned});
    EXPECT_FALSE(listedReliability(machine)) << "offline";
    EXPECT_EQ(status(machine), "available");
    // Ready in 6 s, ends when the wallet runs dry: served.
    start("thin", machine);
    pass(6 * second, {machine, fresh, abandoned});
    ready(machine);
    pass(minute, {machine, fresh, abandoned});
    EXPECT_FALSE(rents("thin"));
    // Ready in 20 s, stopped: served.
    rental = start("renter", machine);
    pass(20 * second, {machine, fresh, abandoned});
    ready(machine);
    stop("renter", rental, machine);
    // Another machine's renter gave up before its workspace was ready.
    rental = start("renter", abandoned);
    stop("renter", rental, abandoned);

    const auto figures = listedReliability(machine);
    ASSERT_TRUE(figures);
    EXPECT_EQ(figures->rentals, 5);
    EXPECT_EQ(figures->served, 3);
    EXPECT_EQ(figures->medianReadyTime, 8 * second) << "the mean of 6 s and 10 s, of 4, 6, 10 and 20 s";
    for (const auto& unproven : {fresh, abandoned}) {
        const auto none = listedReliability(unproven);
        ASSERT_TRUE(none);
        EXPECT_EQ(none->rentals, 0);
        EXPECT_EQ(none->served, 0);
        EXPECT_FALSE(none->medianReadyTime);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, ListedReliability, ::testing::ValuesIn(test::storeFactories()), test::storeName);

} // namespace
} // namespace kestrova::server
