// The ledger on every store: each side's money movements, newest first, adding up to the balance.
#include "tests/server/rules_fixture.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace kestrova::server {
namespace {

using test::minute;
using test::second;
using Kind = LedgerEntry::Kind;

class LedgerTest : public test::RulesFixture {
protected:
    LedgerTest() : RulesFixture({}) { }

    // What the ledger says, as (kind, amount, reason) in its order; top-ups carry no reason.
    struct Line {
        Kind kind;
        Paise amount;
        std::optional<EndReason> reason;
        bool operator==(const Line&) const = default;
    };
    std::vector<Line> lines(const std::vector<LedgerEntry>& entries)
    {
        std::vector<Line> lines;
        for (const auto& entry : entries) {
            lines.push_back({entry.kind, entry.amount,
                entry.kind == Kind::topUp ? std::nullopt : std::optional<EndReason>(entry.endReason)});
        }
        return lines;
    }
};

// Alice rents and hosts, Bob hosts, Carol rents from Alice: every way a rental ends, both sides.
TEST_P(LedgerTest, EachSidesMovementsAddUpToItsBalance)
{
    using enum EndReason;
    const auto bobs = listMachine("bob", 6000);
    const auto alices = rules.registerMachine({"alice", "A100", 80, 12000}).value().id;
    const std::vector<std::string> machines{bobs, alices};

    topUp("alice", 5000);
    // Ready after 10 s, stopped 2.5 minutes later: three minutes.
    auto rental = start("alice", bobs);
    pass(10 * second, machines);
    ready(bobs);
    const Millis readyAt = now;
    pass(150 * second, machines);
    ASSERT_TRUE(rules.stopRental("alice", rental, bobs).ok());
    const Millis firstStop = now;
    // Carol's 200 paise pay one minute of Alice's machine.
    topUp("carol", 200);
    start("carol", alices);
    ready(alices);
    pass(minute, machines);
    // Alice gives up before Bob's workspace is ready.
    pass(minute, machines);
    rental = start("alice", bobs);
    pass(20 * second, machines);
    ASSERT_TRUE(rules.stopRental("alice", rental, bobs).ok());
    // Carol's next rental never gets an address.
    topUp("carol", 1000);
    start("carol", alices);
    pass(300 * second, machines);
    // Alice's rental on Bob's machine ends when Bob unlists it, a minute and a second after ready.
    rental = rent("alice", bobs);
    pass(61 * second, machines);
    ASSERT_TRUE(rules.unlistMachine(bobs).ok());
    // Carol again, and Alice falls silent after 30 s of use.
    rent("carol", alices);
    pass(30 * second, {alices});
    now += 31 * second; // the end came a second ago; this top-up settles it first
    topUp("alice", 200);

    for (const std::string user : {"alice", "bob", "carol", "nobody"}) {
        const auto entries = rules.ledger(user).value();
        const Paise sum = std::accumulate(
            entries.begin(), entries.end(), Paise{0}, [](Paise total, const auto& entry) { return total + entry.amount; });
        EXPECT_EQ(sum, balance(user)) << user;
        EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.at > b.at;
        })) << user << ": newest first";
    }

    EXPECT_EQ(lines(rules.ledger("alice").value()), (std::vector<Line>{
                                                         {Kind::topUp, 200, std::nullopt},
                                                         {Kind::earning, 200, hostSilent},
                                                         {Kind::rental, -200, unlisted},
                                                         {Kind::earning, 0, notReady},
                                                         {Kind::rental, 0, stopped},
                                                         {Kind::earning, 200, walletEmpty},
                                                         {Kind::rental, -300, stopped},
                                                         {Kind::topUp, 5000, std::nullopt},
                                                     }));
    EXPECT_EQ(lines(rules.ledger("bob").value()), (std::vector<Line>{
                                                       {Kind::earning, 200, unlisted},
                                                       {Kind::earning, 0, stopped},
                                                       {Kind::earning, 300, stopped},
                                                   }));
    EXPECT_EQ(balance("carol"), 200 + 1000 - 200 - 200);

    // The details of one rental, as both sides see it.
    const auto alicesEntries = rules.ledger("alice").value();
    ASSERT_EQ(alicesEntries.size(), 8u);
    const LedgerEntry& alicesFirst = alicesEntries[6];
    EXPECT_EQ(alicesFirst.at, firstStop);
    EXPECT_EQ(alicesFirst.minutes, 3);
    EXPECT_EQ(alicesFirst.gpuName, "RTX 4090");
    const auto bobsFirst = rules.ledger("bob").value().back();
    EXPECT_EQ(bobsFirst.rentalID, alicesFirst.rentalID);
    EXPECT_EQ(bobsFirst.amount, 300);
    EXPECT_EQ(bobsFirst.at, readyAt + 150 * second);
    EXPECT_EQ(rules.ledger("carol").value().front().gpuName, "A100");
}

INSTANTIATE_TEST_SUITE_P(Stores, LedgerTest, ::testing::ValuesIn(test::storeFactories()), test::storeName);

} // namespace
} // namespace kestrova::server
