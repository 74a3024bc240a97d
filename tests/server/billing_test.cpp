#include "server/billing.hpp"
#include "server/money_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>

namespace kestrova::server {
namespace {

// The table the page's runway test reads too (tests/support/billing_cases.json), so the page's
// "so far" and the backend's bill cannot drift apart.
TEST(Billing, WholeMinutesRoundedUpAtLeastOneCostToThePaisa)
{
    std::ifstream file(KESTROVA_BILLING_CASES);
    ASSERT_TRUE(file) << KESTROVA_BILLING_CASES;
    const auto cases = nlohmann::json::parse(file).at("cases");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const auto elapsed = c.at("elapsed_ms").get<Millis>();
        const Paise hourlyRate = std::llround(c.at("hourly_rate").get<double>() * 100);
        const Bill bill = billFor(elapsed, hourlyRate);
        EXPECT_EQ(bill.minutes, c.at("minutes").get<std::int64_t>()) << c.dump();
        EXPECT_EQ(bill.cost, c.at("cost_paise").get<Paise>()) << c.dump();
    }
}

TEST(Billing, TheFeeIsItsShareOfTheCostToThePaisaHalfUp)
{
    struct Case {
        Paise cost;
        std::int64_t basisPoints; // hundredths of a percent
        Paise fee;
    };
    const Case cases[] = {
        {1000, 0, 0},
        {1000, 1000, 100}, // 10 %
        {15, 1000, 2}, // 1.5 paise: half rounds up
        {14, 1000, 1}, // 1.4 paise
        {1, 4999, 0}, // 0.4999 paise
        {1, 5000, 1}, // exactly half a paisa
        {333, 1250, 42}, // 12.5 % of 3.33 rupees is 41.625 paise
        {100, 9999, 100}, // 99.99 % of a rupee rounds to all of it: the host's part stays 0, not below
        {1, 9999, 1},
        {0, 2500, 0}, // an unbilled rental
        {1'000'000'000'000, 1999, 199'900'000'000}, // large sums stay exact
    };
    for (const auto& c : cases) {
        const Paise fee = platformFee(c.cost, c.basisPoints);
        EXPECT_EQ(fee, c.fee) << c.cost << " at " << c.basisPoints;
        EXPECT_GE(c.cost - fee, 0) << c.cost << " at " << c.basisPoints;
    }
}

TEST(Billing, PaiseReadAsRupeesWithTwoDecimals)
{
    const std::pair<Paise, const char*> cases[] = {
        {0, "0.00"}, {5, "0.05"}, {50, "0.50"}, {10'000, "100.00"}, {123'456, "1234.56"}, {-5, "-0.05"}, {-1'250, "-12.50"}};
    for (const auto& [paise, text] : cases)
        EXPECT_EQ(rupeeText(paise), text) << paise;
}

TEST(Billing, MinutesCoveredIsTheMostMinutesWhoseCostFits)
{
    struct Case {
        Paise balance;
        Paise hourlyRate; // per hour
        std::int64_t minutes;
    };
    const Case cases[] = {
        {1000, 6000, 10},
        {999, 6000, 9},
        {99, 6000, 0},
        {0, 6000, 0},
        {-500, 6000, 0},
        {250, 5000, 3}, // 3 minutes cost 250 paise, 4 cost 333
        {249, 5000, 2},
        {0, 25, 1}, // a minute at 0.41 paise bills nothing; two bill one paisa
        {1'000'000, 1, 60'000'029}, // a minute costs a sixtieth of a paisa
        {500'000, 9999, 3000},
    };
    for (const auto& c : cases) {
        const auto minutes = minutesCovered(c.balance, c.hourlyRate);
        EXPECT_EQ(minutes, c.minutes) << c.balance << " paise at " << c.hourlyRate;
        if (minutes > 0) {
            EXPECT_LE(billFor(minutes * 60'000, c.hourlyRate).cost, c.balance);
        }
        EXPECT_GT(billFor((minutes + 1) * 60'000, c.hourlyRate).cost, std::max<Paise>(c.balance, 0));
    }
}

TEST(Billing, OneMinuteCostIsWhatStartingNeeds)
{
    EXPECT_EQ(oneMinuteCost(6000), 100);
    EXPECT_EQ(oneMinuteCost(5000), 83);
    EXPECT_EQ(oneMinuteCost(100000), 1667);
}

} // namespace
} // namespace kestrova::server
